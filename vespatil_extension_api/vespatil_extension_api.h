/*
 * The records through which a host reaches a vespatil datatype handler, and
 * the functions that give result records back to the library.
 *
 * This header compiles as C and as C++. A host:
 *   1. gets a HandlerInfo pointer from the capsule
 *      "vespatil_filelist.filelist_handler";
 *   2. calls `coerce` and `render_display` from any thread, without the Python
 *      interpreter lock; each returns its record by value;
 *   3. releases every result record exactly once, passing the record BY VALUE
 *      to the free function named in the HandlerInfo (or the exported one of
 *      the same name). The library allocated every buffer; the host must not
 *      free them itself, nor write to them.
 *
 * Text slots are (pointer, length) pairs, never NUL-terminated, in one of
 * three states: absent (NULL, 0); present and empty (the address value 1,
 * never to be read through, and 0); present (a buffer of exactly `length`
 * bytes). A result is a failure exactly when its `error` pointer is non-NULL.
 */
#ifndef VESPATIL_EXTENSION_API_H
#define VESPATIL_EXTENSION_API_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define VESPATIL_EXPORT __declspec(dllexport)
#else
#define VESPATIL_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CoerceResult {
  uint8_t* coerced;
  size_t coerced_len;
  uint8_t* resolved;
  size_t resolved_len;
  uint8_t* error;
  size_t error_len;
} CoerceResult;

typedef struct RenderDisplayResult {
  uint8_t* display;
  size_t display_len;
  uint8_t* error;
  size_t error_len;
} RenderDisplayResult;

/* Records that the library only releases; only the words named here are used. */
typedef struct MutationResult {
  uintptr_t word1; /* not a buffer; never touched */
  uint8_t* text;
  size_t text_len;
} MutationResult;

typedef struct ResolveMarkersResult {
  uint8_t* first;
  size_t first_len;
  uintptr_t word3; /* not a buffer; never touched */
  uint8_t* second;
  size_t second_len;
} ResolveMarkersResult;

/* The input pointers are lent for the call only and must be valid for their
 * lengths; with a length of 0 the pointer is not read. */
typedef CoerceResult (*VespatilCoerceFn)(const uint8_t* value, size_t value_len);
typedef RenderDisplayResult (*VespatilRenderDisplayFn)(const uint8_t* resolved, size_t resolved_len,
                                                       const uint8_t* language,
                                                       size_t language_len);
typedef void (*VespatilFreeCoerceResultFn)(CoerceResult result);
typedef void (*VespatilFreeRenderDisplayResultFn)(RenderDisplayResult result);

/* The registration record. All zero until filled; a non-NULL `coerce` marks a
 * filled record, which never changes afterwards. */
typedef struct HandlerInfo {
  const uint8_t* type_name; /* "file-list", not NUL-terminated for readers */
  size_t type_name_len;
  VespatilCoerceFn coerce;
  VespatilFreeCoerceResultFn free_coerce_result;
  VespatilRenderDisplayFn render_display;
  VespatilFreeRenderDisplayResultFn free_render_display_result;
  const void* reserved7; /* always NULL in this handler */
  const void* reserved8;
  const void* reserved9;
} HandlerInfo;

/* Each releases the record's buffers; none writes to the record or frees the
 * record's own storage. Absent and empty slots, and slots with length 0, are
 * skipped. Pass every record exactly once. */
VESPATIL_EXPORT void vespatil_free_coerce_result(CoerceResult result);
VESPATIL_EXPORT void vespatil_free_render_display_result(RenderDisplayResult result);
VESPATIL_EXPORT void vespatil_free_mutation_result(MutationResult result);
VESPATIL_EXPORT void vespatil_free_resolve_markers_result(ResolveMarkersResult result);
VESPATIL_EXPORT void vespatil_free_mutation_output(uint8_t* data, size_t len);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* The layout is part of the interface. */
#if defined(__cplusplus)
#define VESPATIL_STATIC_ASSERT static_assert
#else
#define VESPATIL_STATIC_ASSERT _Static_assert
#endif

#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
VESPATIL_STATIC_ASSERT(sizeof(HandlerInfo) == 72, "HandlerInfo is 9 words");
VESPATIL_STATIC_ASSERT(offsetof(HandlerInfo, type_name) == 0, "type_name");
VESPATIL_STATIC_ASSERT(offsetof(HandlerInfo, type_name_len) == 8, "type_name_len");
VESPATIL_STATIC_ASSERT(offsetof(HandlerInfo, coerce) == 16, "coerce");
VESPATIL_STATIC_ASSERT(offsetof(HandlerInfo, free_coerce_result) == 24, "free_coerce_result");
VESPATIL_STATIC_ASSERT(offsetof(HandlerInfo, render_display) == 32, "render_display");
VESPATIL_STATIC_ASSERT(offsetof(HandlerInfo, free_render_display_result) == 40,
                       "free_render_display_result");
VESPATIL_STATIC_ASSERT(offsetof(HandlerInfo, reserved7) == 48, "slot 7");
VESPATIL_STATIC_ASSERT(offsetof(HandlerInfo, reserved8) == 56, "slot 8");
VESPATIL_STATIC_ASSERT(offsetof(HandlerInfo, reserved9) == 64, "slot 9");

VESPATIL_STATIC_ASSERT(sizeof(CoerceResult) == 48, "CoerceResult is 6 words");
VESPATIL_STATIC_ASSERT(offsetof(CoerceResult, coerced) == 0, "coerced");
VESPATIL_STATIC_ASSERT(offsetof(CoerceResult, coerced_len) == 8, "coerced_len");
VESPATIL_STATIC_ASSERT(offsetof(CoerceResult, resolved) == 16, "resolved");
VESPATIL_STATIC_ASSERT(offsetof(CoerceResult, resolved_len) == 24, "resolved_len");
VESPATIL_STATIC_ASSERT(offsetof(CoerceResult, error) == 32, "error");
VESPATIL_STATIC_ASSERT(offsetof(CoerceResult, error_len) == 40, "error_len");

VESPATIL_STATIC_ASSERT(sizeof(RenderDisplayResult) == 32, "RenderDisplayResult is 4 words");
VESPATIL_STATIC_ASSERT(offsetof(RenderDisplayResult, display) == 0, "display");
VESPATIL_STATIC_ASSERT(offsetof(RenderDisplayResult, display_len) == 8, "display_len");
VESPATIL_STATIC_ASSERT(offsetof(RenderDisplayResult, error) == 16, "error");
VESPATIL_STATIC_ASSERT(offsetof(RenderDisplayResult, error_len) == 24, "error_len");

VESPATIL_STATIC_ASSERT(offsetof(MutationResult, text) == 8, "MutationResult word 2");
VESPATIL_STATIC_ASSERT(offsetof(MutationResult, text_len) == 16, "MutationResult word 3");
VESPATIL_STATIC_ASSERT(offsetof(ResolveMarkersResult, first) == 0, "ResolveMarkersResult word 1");
VESPATIL_STATIC_ASSERT(offsetof(ResolveMarkersResult, first_len) == 8,
                       "ResolveMarkersResult word 2");
VESPATIL_STATIC_ASSERT(offsetof(ResolveMarkersResult, second) == 24, "ResolveMarkersResult word 4");
VESPATIL_STATIC_ASSERT(offsetof(ResolveMarkersResult, second_len) == 32,
                       "ResolveMarkersResult word 5");
#endif

#endif /* VESPATIL_EXTENSION_API_H */
