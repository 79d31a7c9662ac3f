#pragma once

// The exported interface of the DCE market-data library and the callback
// interface that the trading program implements. Everything a program needs
// to compile against the library is this header and QuilDceMdStruct.h.

#include <cstdint>

#include "QuilDceMdStruct.h"

#if defined(__GNUC__) || defined(__clang__)
#define QUIL_DCE_MD_API_EXPORT __attribute__((visibility("default")))
#else
#define QUIL_DCE_MD_API_EXPORT
#endif

// Keeps the interface's constructor out of line. It is the only user of the
// interface's virtual table: inlined, its store is overwritten by the derived
// class's, and neither would exist for the library to export. GCC drops even
// a call that is not inlined unless inter-procedural analysis is off.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 8
#define QUIL_DCE_MD_API_OUT_OF_LINE __attribute__((noipa, visibility("default")))
#elif defined(__GNUC__) || defined(__clang__)
#define QUIL_DCE_MD_API_OUT_OF_LINE __attribute__((noinline, visibility("default")))
#else
#define QUIL_DCE_MD_API_OUT_OF_LINE
#endif

// Callbacks of one interface object. The library calls the first eight slots,
// in this order, on the thread inside QuilStart, QuilRecv or QuilRecvStart.
// Each record lies in the received DMA message (or, for OnEvent, in a local
// of the snapshot wait) and is valid only until the callback returns: copy it
// to keep it. Results are ignored. The slot order is part of the binary
// interface: new virtual members may only be added after the destructor.
struct CQuilDceMdSpi {
    virtual void OnL1Md(const QuilDceL1MdType* /*lpL1Md*/) {}
    virtual void OnL2ContractBestPriceMd(const QuilDceL2ContractBestPriceMdType* /*lpMd*/) {}
    virtual void OnL2ArbBestPriceMd(const QuilDceL2ArbBestPriceMdType* /*lpMd*/) {}
    virtual void OnL2SegQuotaMd(const QuilDceL2SegQuotaMdType* /*lpMd*/) {}
    virtual void OnL2OrderStatisticsMd(const QuilDceL2OrderStatisticsMdType* /*lpMd*/) {}
    virtual void OnL2DeepOrderVolumeMd(const QuilDceL2DeepOrderVolumeMdType* /*lpMd*/) {}
    virtual void OnL2DeepQuoteMd(const QuilDceL2DeepQuoteMdType* /*lpMd*/) {}
    virtual void OnEvent(const QuilEventType* /*lpEvent*/) {}
    virtual ~CQuilDceMdSpi() = default;
};

// One interface object serves one output channel of the card. Obtain it from
// CreateQuilDceMdApi and return it to DestroyQuilDceMdApi; the callback object
// handed to QuilStart must outlive it.
struct QUIL_DCE_MD_API_EXPORT CQuilDceMdApi {
    // A new object; the returned reference has a null address when memory is
    // short. Compilers assume a reference is never null and may drop a plain
    // (&api == nullptr), so test the address through a volatile pointer:
    //     CQuilDceMdApi* volatile lpApi = &api;  if (lpApi == nullptr) ...
    static CQuilDceMdApi& CreateQuilDceMdApi();
    // Destroys an object made by CreateQuilDceMdApi; a null address is ignored.
    static void DestroyQuilDceMdApi(CQuilDceMdApi& refQuilDceMdApi);

    // Defaulted: only installs the virtual table.
    QUIL_DCE_MD_API_OUT_OF_LINE CQuilDceMdApi() = default;

    // QuilStart, then QuilRecv until it returns -1. -1 when the start fails,
    // 0 once the process has been asked to exit.
    virtual int32_t QuilRecvStart(CQuilDceMdSpi& refQuilDceMdSpi, const char* lpConfig) = 0;
    // Stores the callback object and the configuration path and starts up:
    // 0; -1 lpConfig is null; -2 the start-up failed (reason in the log).
    virtual int32_t QuilStart(CQuilDceMdSpi& refQuilDceMdSpi, const char* lpConfig) = 0;
    // One poll of the channel: 1 a record went to the callbacks, 0 none did,
    // -1 the process has been asked to exit, or the object is not started
    // (QuilStart has not returned 0).
    virtual int32_t QuilRecv() = 0;
    // Copies the named contract's static information: 0; -1 the name is null;
    // -2 no such contract (yet: the manager channel fills it from the snapshot).
    virtual int32_t GetInstStaticInfo(const char* lpContractName, QuilDceInstStaticInfo& refInstStaticInfo) = 0;

protected:
    // Not virtual and not public: objects are destroyed only through
    // DestroyQuilDceMdApi, never by delete through this interface.
    ~CQuilDceMdApi() = default;
};
