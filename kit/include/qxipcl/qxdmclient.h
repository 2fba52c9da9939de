/**
 * @file qxdmclient.h
 * @brief A client of the development data manager qxipcl-dmd
 * (libqxdmclient.so.1).
 *
 * QXDMClientConnect opens a connection to a running qxipcl-dmd over its
 * Unix-domain socket and hands out a DPDMDE whose DPDMDTable forwards
 * every operation the simulated data manager's model serves (qxsimdm.h,
 * "Operations modelled") to the daemon: one request frame and one reply
 * per call.  Bind it with PopDPDMDAttach or register it with QXIPCLAttach
 * as the entry of the platform's data manager; the library is used
 * unchanged.  The daemon hosts one object tree and one durable event log
 * for all its clients.
 *
 * Behaviour:
 *  - The operations the model does not serve are answered here, without a
 *    call, as the simulated data manager answers them (STATUS_FAILED or
 *    NULL).  An operation that receives the entry first answers an entry
 *    other than its own with STATUS_BAD_PARAMETER (0 for
 *    IsDataManagerReady and GetPopulatorID).
 *  - Blocks the daemon hands out (ObjLists, objects, the Alloc* buffers)
 *    are copied into this process, into memory of this library, and the
 *    daemon releases its own at once; release each copy with FreeGeneric,
 *    which does so here, without a call.  FreeGeneric of a pointer that
 *    is no copy is sent to the daemon, which counts it (as the simulated
 *    data manager counts foreign releases).  A block passed back as an
 *    argument is sent with the bytes of its copy, bounded by the copy's
 *    size as the simulated data manager bounds its blocks.  Copies stay
 *    valid after their connection ends.
 *  - The daemon answers PassThruObjByReq of a log-event request with
 *    STATUS_OK only after the event is committed to its database.
 *  - Arguments that cannot travel in one frame (more than 1 MiB, a string
 *    with no terminator within 1 MiB, a request over 512 bytes, data
 *    longer than the block it lies in) are refused here without a call:
 *    STATUS_INVALID_VALUE, or NULL for a pointer result.
 *  - The connection's hello names this program (program_invocation_short_name,
 *    the last part of argv[0]: under an emulator, the emulated program), cut
 *    to 64 bytes at a character's end; a name that is not printable text
 *    (controls, bytes that are not UTF-8) is not sent, and the daemon then
 *    names the process as the system does.  The daemon records the name
 *    with each event; the pid it records is the one the socket gives.
 *  - Byte order: the connection states this process's order; the daemon
 *    converts the fields it understands (object headers, ObjLists, OIDs,
 *    sizes) and stores log-event requests as received, with their order.
 *  - A connection whose daemon went away, did not take a request within
 *    the send timeout or answer within the receive timeout, or sent a
 *    malformed reply, is closed: that call answers STATUS_FAILED, NULL or
 *    0, and the next call connects anew (a call that cannot connect
 *    answers the same).  Nothing is retried.  The daemon is checked to
 *    run under this process's user (or root) before the first call.
 *  - Failures are told in words by QXDMClientLastError, never written
 *    anywhere: this library writes nothing to standard output or error.
 *    The daemon's own answers (a status the model gives) are results, not
 *    failures of this library, and leave the last error as it was; a
 *    STATUS_FAILED of a log-event request the daemon could not store
 *    comes with the daemon's reason there.
 *  - Cancellation: every function of this library, and every call through
 *    its tables, runs with cancellation disabled (pthread_setcancelstate)
 *    and restores the caller's state before it returns; a thread cancelled
 *    during a call ends at its next cancellation point after the call,
 *    which lasts at most its timeouts (QXDMClientSetTimeouts).  The
 *    process goes on; the connection stays whole.
 *  - fork(): the child never uses the parent's connections.  Each entry
 *    stays valid in the child; its first call there closes the child's copy
 *    of the parent's descriptor (the parent's connection is unaffected) and
 *    connects anew.  Copies of blocks stay valid in both.
 *  - No exception leaves this library: want of memory inside an operation
 *    answers STATUS_NO_MEMORY for a status (NULL or 0 otherwise), any
 *    other failure inside STATUS_FAILED, NULL or 0; the functions below
 *    answer NULL or 0.
 *  - Calls on one connection are serialised; any thread may make them.
 *    At most QXDMCLIENT_MAX_CONNECTIONS connections are open at once.
 */
#ifndef QXIPCL_QXDMCLIENT_H
#define QXIPCL_QXDMCLIENT_H

#include "qxipcl_common.h"
#include "qxipcl_dpdmd.h"

/** @cond QX_INTERNAL */
#if defined(QXDMCLIENT_BUILDING)
#define QXDMCLIENT_API QX_VISIBLE
#else
#define QXDMCLIENT_API
#endif
/** @endcond */

QX_EXTERN_C_BEGIN

#define QXDMCLIENT_MAX_CONNECTIONS 8u /**< connections open at once in a process */
#define QXDMCLIENT_DEFAULT_TIMEOUT_MS 30000u /**< send and receive timeouts of a new connection */

/**
 * Connects to the qxipcl-dmd listening at socketPath.  NULL or "" takes
 * the default: $QXIPCL_DMD_SOCKET when set, else
 * $XDG_RUNTIME_DIR/qxipcl-dmd.sock, else /tmp/qxipcl-dmd-UID.sock (UID: the
 * effective user ID).
 * Returns the entry, or NULL when no daemon answers there, it refuses
 * this process (it serves as many clients as it may, serves another user,
 * or is stopping), it runs under another user, memory is short or
 * QXDMCLIENT_MAX_CONNECTIONS connections are open; QXDMClientLastError
 * then says which ("no data manager listens on PATH", ...).
 */
QXDMCLIENT_API DPDMDE *QXDMClientConnect(const char *socketPath) QX_NOEXCEPT;

/**
 * As QXDMClientConnect, waiting for the daemon to appear: while nothing
 * listens at the path (no socket there, or one nobody accepts on), tries
 * again every 50 ms until waitMs milliseconds have passed.  Any other
 * failure ends the wait at once.  waitMs 0 tries once.
 */
QXDMCLIENT_API DPDMDE *QXDMClientConnectWait(const char *socketPath,
                                             uint32_t waitMs) QX_NOEXCEPT;

/**
 * Sets the connection's timeouts, in milliseconds, for its open socket and
 * every later one: sendMs bounds the wait for the daemon to take a
 * request (a daemon that stopped reading), receiveMs the wait for a reply
 * and for the hello's answer.  0 gives QXDMCLIENT_DEFAULT_TIMEOUT_MS.  A
 * call that times out closes the connection (its answer as for a daemon
 * gone away).  Returns 1, or 0 for NULL or an unknown entry.
 */
QXDMCLIENT_API uint32_t QXDMClientSetTimeouts(DPDMDE *pDE, uint32_t sendMs,
                                              uint32_t receiveMs) QX_NOEXCEPT;

/**
 * The calling thread's last failure in this library, in words: a connect
 * that returned NULL, a call whose connection broke or could not be made,
 * a call refused here without a frame (an argument that cannot travel), a
 * log-event request the daemon could not store.  "" while none occurred
 * in this thread; a success leaves it as it was.  The text belongs to the
 * thread and stays until its next failure here; never NULL.
 */
QXDMCLIENT_API const char *QXDMClientLastError(void) QX_NOEXCEPT;

/**
 * Closes the connection and ends the entry: unbind and detach it first and
 * let every call through it return.  Copies of blocks still held stay
 * valid (FreeGeneric releases them).  NULL and unknown entries are
 * ignored.
 */
QXDMCLIENT_API void QXDMClientDisconnect(DPDMDE *pDE) QX_NOEXCEPT;

/** 1 while the entry's connection is open, 0 when it is closed (the next
 * call tries to connect again) or the entry is unknown. */
QXDMCLIENT_API uint32_t QXDMClientConnected(const DPDMDE *pDE) QX_NOEXCEPT;

/** Copies of daemon blocks this process holds and has not released with
 * FreeGeneric, from every connection. */
QXDMCLIENT_API uint32_t QXDMClientLiveCopies(void) QX_NOEXCEPT;

QX_EXTERN_C_END

#endif /* QXIPCL_QXDMCLIENT_H */
