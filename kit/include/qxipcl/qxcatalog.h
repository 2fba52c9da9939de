/**
 * @file qxcatalog.h
 * @brief libqxcatalog.so.1: message catalogs, for reading logged events as
 * messages.
 *
 * A catalog is a JSON document shaped as a Redfish message registry
 * (RegistryPrefix, RegistryVersion, Messages keyed by message ID, each
 * with Message, Severity or MessageSeverity, NumberOfArgs, ParamTypes,
 * Description, Resolution), as qxipcl-catalog checks it.  A qxcat_catalog
 * is a set of such documents; an event (its message ID and its message
 * arguments, e.g. from qxdec_decode_event) is rendered against the set:
 * its Message with %1..%n replaced by the arguments, its severity and
 * resolution, and its ID in the registry's Prefix.Major.Minor.Key form.
 *
 * An event that disagrees with the set is still rendered, with a mark:
 *   QXCAT_UNKNOWN_ID  no catalog of the set has the ID: no sentence, the
 *                     event's own ID stands as message_id;
 *   QXCAT_ARG_COUNT   the event has another number of arguments than
 *                     NumberOfArgs: the sentence is rendered from the
 *                     arguments there are (a placeholder without one
 *                     stays as written, extra arguments are not shown);
 *   QXCAT_ARG_KIND    an argument of a "number" parameter is not a
 *                     decimal integer (an optional '-' and digits, as
 *                     the helpers of qxipcl-catalog write it).
 *
 * Conventions: every function is a plain C function that never throws
 * and never ends the process; a needed NULL pointer gives
 * QXCAT_BAD_ARGUMENT; a failed allocation gives QXCAT_NO_MEMORY and leaves
 * the set as it was; any other failure inside gives QXCAT_FAILED, also
 * leaving the set as it was.
 *
 * Bounds on a document: at most 128 MiB of JSON text, objects and arrays
 * nested at most 32 deep, each fault's text bounded (a value is quoted by
 * its first 40 bytes), and the first 100 faults reported, then a line
 * "and N more faults not shown".  Acceptance does not depend on the
 * caller's locale: characters are classed as in the "C" locale.  A set may be read
 * by any number of threads at once (qxcat_render, qxcat_message_count);
 * adding to it must not overlap any other use of the same set.
 *
 * The kit's conventions (its two dialects, failure texts, threading)
 * are set out in kit/README.md of the source tree.
 */
#ifndef QXIPCL_QXCATALOG_H
#define QXIPCL_QXCATALOG_H

#include <stddef.h>
#include <stdint.h>

#include "qxipcl_common.h"

/** @cond QX_INTERNAL */
#if defined(QXCAT_BUILDING)
#define QXCAT_API QX_VISIBLE
#else
#define QXCAT_API
#endif
/** @endcond */

QX_EXTERN_C_BEGIN

/** Results of the functions here. */
typedef enum qxcat_result {
    QXCAT_OK = 0,           /**< done                                          */
    QXCAT_BAD_ARGUMENT = 1, /**< a needed pointer is NULL                       */
    QXCAT_FAULTY = 2,       /**< the document cannot be read or has faults      */
    QXCAT_CONFLICT = 3,     /**< an ID of the document is in the set already    */
    QXCAT_NO_MEMORY = 4,    /**< memory is short; nothing changed               */
    QXCAT_FAILED = 5        /**< another failure inside; nothing changed         */
} qxcat_result;

/** The most arguments an event can carry: its tag-6 item holds at most
 * 65535 bytes, and each argument takes two at least (a character and its
 * terminator) beside the closing NUL.  qxcat_render refuses more. */
#define QXCAT_MAX_ARGS 32767u

/** How an event agrees with the set (qxcat_rendering.match). */
typedef enum qxcat_match {
    QXCAT_MATCH = 0,      /**< in the set, with the message's arguments          */
    QXCAT_UNKNOWN_ID = 1, /**< the ID is in no catalog of the set               */
    QXCAT_ARG_COUNT = 2,  /**< another number of arguments than NumberOfArgs    */
    QXCAT_ARG_KIND = 3    /**< a "number" argument that is not a decimal integer */
} qxcat_match;

/** A set of catalogs (opaque). */
typedef struct qxcat_catalog qxcat_catalog;

/** A new, empty set; NULL when no memory is available.  Release it with
 * qxcat_free. */
QXCAT_API qxcat_catalog *qxcat_new(void) QX_NOEXCEPT;
/** Releases a set and everything in it; NULL is accepted. */
QXCAT_API void qxcat_free(qxcat_catalog *set) QX_NOEXCEPT;

/**
 * Adds the catalog in the file at path (qxcat_add_file) or in size bytes
 * of JSON text (qxcat_add_document) to the set, whole or not at all.
 *   report, report_size  OUT, report may be NULL when report_size is 0:
 *                        on QXCAT_FAULTY every fault, on QXCAT_CONFLICT
 *                        every ID already in the set, one a line
 *                        ("PSU0001: NumberOfArgs: 2, but ParamTypes has 1
 *                        entry"), truncated to fit and always terminated;
 *                        "" otherwise.
 * Returns QXCAT_OK, QXCAT_BAD_ARGUMENT, QXCAT_FAULTY, QXCAT_CONFLICT,
 * QXCAT_NO_MEMORY or QXCAT_FAILED.  Two catalogs of a set may not share an ID: an event
 * carries only the ID, so it would be ambiguous.
 */
QXCAT_API int32_t qxcat_add_file(qxcat_catalog *set, const char *path, char *report,
                                 size_t report_size) QX_NOEXCEPT;
/** qxcat_add_file for size bytes of JSON text at json (NULL only when size
 * is 0), with the same report and results. */
QXCAT_API int32_t qxcat_add_document(qxcat_catalog *set, const char *json, size_t size,
                                     char *report, size_t report_size) QX_NOEXCEPT;

/** Messages in the set (0 for NULL). */
QXCAT_API size_t qxcat_message_count(const qxcat_catalog *set) QX_NOEXCEPT;

/** An event read as a message.  Every pointer points into one block owned
 * by the structure, released with qxcat_rendering_free. */
typedef struct qxcat_rendering {
    int32_t match;          /**< a qxcat_match                                    */
    const char *message_id; /**< Prefix.Major.Minor.Key; the event's own ID when
                                 QXCAT_UNKNOWN_ID                                 */
    const char *message;    /**< the rendered sentence; NULL when QXCAT_UNKNOWN_ID */
    const char *severity;   /**< OK, Warning or Critical; NULL when unknown       */
    const char *resolution; /**< NULL when unknown                                */
    uint32_t expected_args; /**< NumberOfArgs; 0 when unknown                     */
    uint32_t bad_arg;       /**< QXCAT_ARG_KIND: the first such argument, from 1  */
    const char *mark;       /**< what disagrees, e.g. "3 arguments, the catalog
                                 wants 2"; "" on QXCAT_MATCH                      */
    void *storage_;         /**< the block behind the pointers above              */
} qxcat_rendering;

/**
 * Renders the event with message ID msg_id and arg_count arguments args
 * (args may be NULL when arg_count is 0; a NULL entry counts as an empty
 * argument; arg_count above QXCAT_MAX_ARGS gives QXCAT_BAD_ARGUMENT).
 *   out  OUT: the rendering (release with qxcat_rendering_free); on any
 *        result but QXCAT_OK it is cleared and holds nothing.
 * Returns QXCAT_OK (whatever the match), QXCAT_BAD_ARGUMENT,
 * QXCAT_NO_MEMORY or QXCAT_FAILED.
 */
QXCAT_API int32_t qxcat_render(const qxcat_catalog *set, const char *msg_id, uint32_t arg_count,
                               const char *const *args, qxcat_rendering *out) QX_NOEXCEPT;

/** Releases a rendering and clears it; a cleared one, or NULL, is accepted. */
QXCAT_API void qxcat_rendering_free(qxcat_rendering *r) QX_NOEXCEPT;

QX_EXTERN_C_END

#endif /* QXIPCL_QXCATALOG_H */
