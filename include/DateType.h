#pragma once

#include <cstdint>

#include "public/string/kel_string_base.h"

namespace Quil_U50 {

using CFPGADMANameType = CKelCharArray<64>;
using CChannelNameType = CKelCharArray<64>;
using CConfigFileNameType = CKelCharArray<256>;
using CAddressType = CKelCharArray<256>;
using CMACType = CKelCharArray<256>;
using CIPType = CKelCharArray<256>;
using CBufferType = CKelCharArray<1024>;
using CInstrumentListType = CKelCharArray<4096>;

// Optional reference to an object owned elsewhere (the user's callback
// object). It never creates, copies or destroys the object.
template <typename T>
class CKELOptional {
public:
    CKELOptional() = default;
    CKELOptional(T& t) : m_pointer(&t) {}  // NOLINT: implicit on purpose

    // Hands back the pointer, not a reference: an empty optional has no
    // object to bind to. Use the result only when bSuccess is true.
    T* GetData(bool& bSuccess) const {
        bSuccess = (m_pointer != nullptr);
        return m_pointer;
    }

private:
    T* m_pointer = nullptr;
};

// Hardware id of the card core whose registers the system drives.
const int32_t CORE_ID = 474;
// One TCP session record per 16-bit port number.
const int32_t MAX_SESSION_CNT = 65536;
// Out-of-order frames cached per TCP session before its state is dropped.
const int32_t MAX_LOST_BUF_SIZE = 20;

}  // namespace Quil_U50
