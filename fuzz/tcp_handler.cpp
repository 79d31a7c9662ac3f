// _TcpHandler over a stream of DMA messages: the input is a list of messages,
// each a 16-bit little-endian length and its bytes (the session generator's
// serialised form, which the seeds come from). Every message is copied to a
// buffer of exactly its size. Between inputs the sessions are released and the
// snapshot state is reset, so every input starts from a fresh table of
// sessions.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/FuzzImpl.h"
#include "tools/sessiongen/SessionGen.h"

namespace {

// Takes every callback, so that the level-2 path runs too.
class FuzzSpi : public CQuilDceMdSpi {};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using Access = Quil_U50::TestAccess<FuzzImplTag>;
    static FuzzSpi s_spi;
    CQuilDceMdApiImpl& refImpl = Access::Impl(&s_spi);
    for (const std::vector<uint8_t>& msg : sessiongen::ParseMessages(data, size)) {
        std::unique_ptr<uint8_t[]> copy(new uint8_t[msg.empty() ? 1 : msg.size()]);
        if (!msg.empty()) std::memcpy(copy.get(), msg.data(), msg.size());
        Access::TcpHandler(refImpl, copy.get(), msg.size());
    }
    Access::ResetSnapshot(refImpl);
    return 0;
}
