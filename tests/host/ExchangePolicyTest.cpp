// Tests of the exchange's policy (ExchangePolicy.h) through its own interface, without
// cpprestsdk: what comes after each send of a request, from what the send met.
#include "ExchangePolicy.h"

#include <string>

#include <gtest/gtest.h>

namespace {

using kora::KoraWebService::internal::kMaxRequestSends;
using kora::KoraWebService::internal::nextStep;
using kora::KoraWebService::internal::NextStep;
using kora::KoraWebService::internal::SendReport;

const char* nameOf(NextStep step) {
  switch (step) {
    case NextStep::kReadAnswer:
      return "read the answer";
    case NextStep::kSendAgain:
      return "send again";
    case NextStep::kFail:
      return "fail";
  }
  return "?";
}

// A failed write goes again once, only after a kept connection, and never once the service
// has answered; a lost answer goes again once, only after a kept connection, and only when
// the request is safe to repeat or the connection was reset before any byte of an answer.
TEST(ExchangePolicy, WhatComesAfterASend) {
  const struct {
    const char* name;
    SendReport report;
    NextStep next;
  } cases[] = {
      // sends, reused, safe, write failed, early answer, answer lost, answer begun, reset
      {"written whole, the answer's head came",
       {1, true, false, false, false, false, false, false},
       NextStep::kReadAnswer},
      {"write failed on a fresh connection",
       {1, false, false, true, false, false, false, false},
       NextStep::kFail},
      {"write failed on a fresh connection, safe",
       {1, false, true, true, false, false, false, false},
       NextStep::kFail},
      {"write failed on a kept connection",
       {1, true, false, true, false, false, false, false},
       NextStep::kSendAgain},
      {"write failed on a kept connection, safe",
       {1, true, true, true, false, false, false, false},
       NextStep::kSendAgain},
      {"write failed again after it went again",
       {2, true, false, true, false, false, false, false},
       NextStep::kFail},
      {"write failed on a fresh connection, an answer waiting",
       {1, false, false, true, true, false, false, false},
       NextStep::kReadAnswer},
      {"write failed on a kept connection, an answer waiting",
       {1, true, false, true, true, false, false, false},
       NextStep::kReadAnswer},
      {"write failed on a kept connection, an answer waiting, safe",
       {1, true, true, true, true, false, false, false},
       NextStep::kReadAnswer},
      {"answer lost on a kept connection, safe",
       {1, true, true, false, false, true, false, false},
       NextStep::kSendAgain},
      {"answer lost on a kept connection, safe, part of it came",
       {1, true, true, false, false, true, true, true},
       NextStep::kSendAgain},
      {"answer lost on a kept connection, not safe (a clean end)",
       {1, true, false, false, false, true, false, false},
       NextStep::kFail},
      {"kept connection reset before any byte of an answer, not safe",
       {1, true, false, false, false, true, false, true},
       NextStep::kSendAgain},
      {"kept connection reset after part of an answer, not safe",
       {1, true, false, false, false, true, true, true},
       NextStep::kFail},
      {"kept connection ended cleanly after part of an answer, not safe",
       {1, true, false, false, false, true, true, false},
       NextStep::kFail},
      {"fresh connection reset before any byte of an answer, not safe",
       {1, false, false, false, false, true, false, true},
       NextStep::kFail},
      {"answer lost on a fresh connection, safe",
       {1, false, true, false, false, true, false, false},
       NextStep::kFail},
      {"reset again before any byte after it went again, not safe",
       {kMaxRequestSends, true, false, false, false, true, false, true},
       NextStep::kFail},
      {"answer lost again after it went again, safe",
       {kMaxRequestSends, true, true, false, false, true, false, false},
       NextStep::kFail},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nameOf(nextStep(c.report)), std::string(nameOf(c.next))) << c.name;
  }
}

}  // namespace
