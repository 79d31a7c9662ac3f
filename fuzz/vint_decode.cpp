// Bounded vint decoder over arbitrary bytes: never reads past the input,
// never more than 10 bytes, never a shift of 64 or more; the thin 10-byte form
// agrees with it whenever 10 bytes are there.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "exchange/dce/local_multi/include/QuilDceMdApiImpl.h"

struct VintFuzzTag {};

template <>
struct Quil_U50::TestAccess<VintFuzzTag> {
    static int32_t Bounded(const uint8_t* lpBuf, size_t size, int64_t& refValue) {
        return CQuilDceMdApiImpl::_VintDecodeBounded(lpBuf, lpBuf + size, refValue);
    }
    static int64_t Thin(CQuilDceMdApiImpl& refImpl, int8_t* lpBuf, int64_t* lpValue) {
        return refImpl._VintDecode(lpBuf, lpValue);
    }
    static int32_t Valid(CQuilDceMdApiImpl& refImpl, int8_t* lpBuf) { return refImpl._IsVintValiData(lpBuf); }
};

namespace {

using Access = Quil_U50::TestAccess<VintFuzzTag>;

CQuilDceMdApiImpl& Impl() {
    static CQuilDceMdApiImpl* lpImpl = new CQuilDceMdApiImpl();
    return *lpImpl;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact copy, so any read past the input is caught.
    std::unique_ptr<uint8_t[]> buf(new uint8_t[size == 0 ? 1 : size]);
    if (size != 0) std::memcpy(buf.get(), data, size);

    int64_t value = 0;
    const int32_t len = Access::Bounded(buf.get(), size, value);
    if (len < 0 || len > 10 || static_cast<size_t>(len) > size) std::abort();
    if (size >= 10) {
        int64_t thin = 0;
        const int64_t thinLen = Access::Thin(Impl(), reinterpret_cast<int8_t*>(buf.get()), &thin);
        if (thinLen != len || (len > 0 && thin != value)) std::abort();
        (void)Access::Valid(Impl(), reinterpret_cast<int8_t*>(buf.get()));
    }
    return 0;
}
