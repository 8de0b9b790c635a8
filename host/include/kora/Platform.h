/// Umbrella header of the host components: error codes, string utilities, log,
/// configuration, application identity and web transport.
/// \file
#ifndef KORA_PLATFORM_H_
#define KORA_PLATFORM_H_

#include "kora/AnswerJson.h"
#include "kora/Application.h"
#include "kora/ConfigChanges.h"
#include "kora/ConfigManager.h"
#include "kora/ErrorCode.h"
#include "kora/InlineContinuations.h"
#include "kora/KoraWebService.h"
#include "kora/LevelledLog.h"
#include "kora/LogManager.h"
#include "kora/StringUtils.h"
#include "kora/TransportResends.h"

#endif  // KORA_PLATFORM_H_
