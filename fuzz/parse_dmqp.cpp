// _ParseDmqp over one whole packet of arbitrary bytes. The packet is copied to
// a buffer of exactly pkg_size bytes (pkg_size cut to the input when it claims
// more), as the reassembly guarantees that pkg_size bytes are in memory and no
// more: any read past the packet is caught.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/FuzzImpl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    if (size > 0xFFFF) size = 0xFFFF;
    size_t pkgSize = static_cast<size_t>(data[0] | (data[1] << 8));
    if (pkgSize > size) pkgSize = size;
    // pkg_size itself is read even when it is below 2.
    const size_t bufSize = pkgSize < 2 ? 2 : pkgSize;
    std::unique_ptr<uint8_t[]> buf(new uint8_t[bufSize]);
    std::memcpy(buf.get(), data, bufSize);
    buf[0] = static_cast<uint8_t>(pkgSize & 0xFF);
    buf[1] = static_cast<uint8_t>(pkgSize >> 8);

    using Access = Quil_U50::TestAccess<FuzzImplTag>;
    CQuilDceMdApiImpl& refImpl = Access::Impl();
    Access::ParseDmqp(refImpl, buf.get());
    Access::ResetDecoder(refImpl);
    return 0;
}
