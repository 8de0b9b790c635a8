// Export macro of the TableStoreLocal library: marks the embedding API (the service, the
// request handler and their options). Everything else in the library is hidden.
#ifndef KORA_LOCAL_EXPORT_H_
#define KORA_LOCAL_EXPORT_H_

#if defined(_WIN32)
#if defined(TABLESTORELOCAL_BUILDING)
#define KORA_LOCAL_API __declspec(dllexport)
#else
#define KORA_LOCAL_API __declspec(dllimport)
#endif
#else
#define KORA_LOCAL_API __attribute__((visibility("default")))
#endif

#endif  // KORA_LOCAL_EXPORT_H_
