/* What the C interfaces of libquillmar-opener share (quillmar_opener.h,
 * quillmar_assess.h): the mark of an exported function, and the release of
 * the buffers they return. */
#ifndef QUILLMAR_EXPORT_H
#define QUILLMAR_EXPORT_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define QUILLMAR_OPENER_API __attribute__((visibility("default")))
#else
#define QUILLMAR_OPENER_API
#endif

/* Frees a buffer that a quillmar_ function returned; accepts NULL. */
QUILLMAR_OPENER_API void quillmar_free(void* buffer);

#ifdef __cplusplus
}
#endif

#endif /* QUILLMAR_EXPORT_H */
