/// Export macro of the LumoTableStore library: marks the classes and functions that form its
/// public interface. Everything else in the library is hidden.
/// \file
#ifndef KORA_EXPORT_H_
#define KORA_EXPORT_H_

#if defined(_WIN32)
#if defined(LUMOTABLESTORE_BUILDING)
#define KORA_TABLESTORE_API __declspec(dllexport)
#else
#define KORA_TABLESTORE_API __declspec(dllimport)
#endif
#else
#define KORA_TABLESTORE_API __attribute__((visibility("default")))
#endif

#endif  // KORA_EXPORT_H_
