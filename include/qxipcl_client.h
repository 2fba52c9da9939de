/*
 * qxipcl_client.h - the client registry of dispatch entries, its
 * forwarders, and event submission for agents and populators.
 */
#ifndef QXIPCL_CLIENT_H
#define QXIPCL_CLIENT_H

#include "qxipcl_common.h"
#include "qxipcl_dpdmd.h"
#include "qxipcl_eventrec.h"

QX_EXTERN_C_BEGIN

/* ---- Registry globals ---- */
extern QX_API void *pgDPDMDESL;
extern QX_API void *pgDPDMDESLLock;
extern QX_API int32_t listCount;

/* ---- Registry ---- */
QX_API uint32_t QXIPCLAttach(DPDMDE *pDPDMDE) QX_NOEXCEPT;
QX_API uint32_t QXIPCLDetach(DPDMDE *pDPDMDE) QX_NOEXCEPT;

/* ---- Dispatch forwarders ---- */
QX_API int32_t QXIPCLSubmitSingle(void *pDataEvent) QX_NOEXCEPT;
QX_API void *QXIPCLAllocDataEvent(uint32_t *pBufSize) QX_NOEXCEPT;
QX_API void QXIPCLFreeGeneric(void *pBlock) QX_NOEXCEPT;

/* ---- Builder forwarders ---- */
QX_API int32_t QXIPCLCreateTLVList(TLVList **ppList) QX_NOEXCEPT;
QX_API void QXIPCLFreeTLVList(TLVList *pList) QX_NOEXCEPT;
QX_API int32_t QXIPCLAddTLVToList(uint8_t tag, uint16_t valueLength, const void *pValue,
                                  TLVList *pList) QX_NOEXCEPT;
QX_API int32_t QXIPCLBuildMsgArgsBuffer(const char *const *ppArgs, int32_t argCount,
                                        uint8_t *pBuffer, uint32_t *pSize) QX_NOEXCEPT;

/* ---- Submission ---- */
QX_API int32_t QXIPCLSubmitEvent(const char *pMsgID, const char *pMsgText,
                                 TLVList *pList) QX_NOEXCEPT;
QX_API int32_t QXIPCLSubmitEventPrintfStyle(const char *pMsgID, const char *pMsgText,
                                            TLVList *pList, const char *pFormat,
                                            ...) QX_NOEXCEPT;
QX_API int32_t RVLOGCMNSubmitEvent(const char *pMsgID, const char *pMsgText,
                                   TLVList *pList) QX_NOEXCEPT;
QX_API int32_t RVLOGCMNGetRVLObjOID(OID *pOID) QX_NOEXCEPT;

QX_EXTERN_C_END

#endif /* QXIPCL_CLIENT_H */
