/// Export macro of the KoraPlatform library (the host components the table store runs on).
/// \file
#ifndef KORA_PLATFORM_EXPORT_H_
#define KORA_PLATFORM_EXPORT_H_

#if defined(_WIN32)
#if defined(KORAPLATFORM_BUILDING)
#define KORA_PLATFORM_API __declspec(dllexport)
#else
#define KORA_PLATFORM_API __declspec(dllimport)
#endif
#else
#define KORA_PLATFORM_API __attribute__((visibility("default")))
#endif

#endif  // KORA_PLATFORM_EXPORT_H_
