#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <vector>

// Members whose code does not depend on the capacity compile to identical
// bodies for different capacities; GCC folds those and then checks the folded
// body against the wrong object size (false -Warray-bounds). Keep them apart.
#if defined(__GNUC__) && !defined(__clang__)
#define QUIL_KEL_NO_FOLD __attribute__((no_icf))
#else
#define QUIL_KEL_NO_FOLD
#endif

namespace Quil_U50 {

template <size_t ARRAY_SIZE>
using CKelArray = char[ARRAY_SIZE];

template <size_t ARRAY_SIZE>
using RawCharacterSequence = CKelArray<ARRAY_SIZE>;

// Bounded text held inside the object: at most ARRAY_SIZE-1 bytes and a NUL.
// Nothing allocates, fails or reports: what does not fit is cut at the capacity.
// The object is exactly its ARRAY_SIZE bytes, so a char array inside another
// record can be used in place through BuffCast.
template <size_t ARRAY_SIZE>
class CKelCharArray {
    static_assert(ARRAY_SIZE > 0, "a text needs room for its terminator");

public:
    CKelCharArray() { Clear(); }

    template <size_t OTHER_SIZE>
    QUIL_KEL_NO_FOLD CKelCharArray(const CKelArray<OTHER_SIZE>& szData) {  // NOLINT: built from literals
        _MyCopy(szData);
    }

    void Clear() { m_value[0] = '\0'; }

    CKelCharArray& UnSafeCopyFrom(const char* czBuff) {
        if (czBuff == nullptr) return *this;
        // Copy at most N bytes and NUL-fill the rest, as strncpy does, without
        // reading past the source's terminator. The fill is one memset: the
        // loader copies into 4 KiB instrument lists that are mostly empty.
        size_t i = 0;
        for (; i < ARRAY_SIZE && czBuff[i] != '\0'; ++i) m_value[i] = czBuff[i];
        if (i < ARRAY_SIZE) std::memset(m_value + i, 0, ARRAY_SIZE - i);
        m_value[ARRAY_SIZE - 1] = '\0';
        return *this;
    }

    template <size_t OTHER_SIZE>
    QUIL_KEL_NO_FOLD CKelCharArray& CopyFrom(const CKelArray<OTHER_SIZE>& rhs) {
        return _MyCopy(rhs);
    }

    // Range copy: min(rhs.Length() - pos, N - 1, len) characters from pos.
    template <size_t OTHER_SIZE>
    CKelCharArray& CopyFrom(const CKelCharArray<OTHER_SIZE>& rhs, size_t pos, size_t len) {
        const size_t srcLen = rhs.Length();
        if (pos < srcLen) {
            size_t count = srcLen - pos;
            if (count > Size() - 1) count = Size() - 1;
            if (count > len) count = len;
            std::memmove(m_value, rhs.data() + pos, count);
            m_value[count] = '\0';
        } else {
            Clear();
        }
        return *this;
    }

    CKelCharArray& Append(char cValue) {
        // A one-byte text never has room for a character.
        if constexpr (ARRAY_SIZE < 2) {
            (void)cValue;
            return *this;
        }
        const size_t len = Length();
        // len + 2 <= N rather than len <= N - 2, which wraps for small N.
        if (len + 2 <= ARRAY_SIZE) {
            m_value[len] = cValue;
            m_value[len + 1] = '\0';
        }
        return *this;
    }

    CKelCharArray& Append(int32_t iValue) {
        uint64_t magnitude = 0;
        if (iValue < 0) {
            Append('-');
            magnitude = static_cast<uint64_t>(0U - static_cast<uint32_t>(iValue));
        } else {
            magnitude = static_cast<uint64_t>(iValue);
        }
        return ParseInt(magnitude, Length());
    }

    template <size_t OTHER_SIZE>
    CKelCharArray& Append(const CKelArray<OTHER_SIZE>& szBuff) {
        return Append(szBuff, OTHER_SIZE);
    }

    template <size_t OTHER_SIZE>
    CKelCharArray& Append(const CKelArray<OTHER_SIZE>& szBuff, size_t len) {
        if (len > OTHER_SIZE) len = OTHER_SIZE;
        const size_t n = strnlen(szBuff, len);
        if (n == 0) return *this;
        const size_t pos = Length();
        const size_t room = Size() - pos - 1;
        const size_t k = n < room ? n : room;
        std::memcpy(m_value + pos, szBuff, k);
        m_value[pos + k] = '\0';
        return *this;
    }

    size_t Length() const { return strnlen(m_value, ARRAY_SIZE); }

    size_t Size() const { return ARRAY_SIZE; }

    const CKelArray<ARRAY_SIZE>& data() const { return m_value; }

    template <size_t OTHER_SIZE>
    static CKelCharArray<OTHER_SIZE>& BuffCast(char (&szData)[OTHER_SIZE]) {
        static_assert(sizeof(CKelCharArray<OTHER_SIZE>) == OTHER_SIZE, "a view must have the array's layout");
        static_assert(std::is_standard_layout<CKelCharArray<OTHER_SIZE>>::value, "a view must have the array's layout");
        return *reinterpret_cast<CKelCharArray<OTHER_SIZE>*>(&szData);
    }

    template <size_t OTHER_SIZE>
    static const CKelCharArray<OTHER_SIZE>& BuffCast(const char (&szData)[OTHER_SIZE]) {
        static_assert(sizeof(CKelCharArray<OTHER_SIZE>) == OTHER_SIZE, "a view must have the array's layout");
        static_assert(std::is_standard_layout<CKelCharArray<OTHER_SIZE>>::value, "a view must have the array's layout");
        return *reinterpret_cast<const CKelCharArray<OTHER_SIZE>*>(&szData);
    }

    // 0 when equal; at the first difference -1 when this text's byte is the
    // greater, 1 when it is the smaller (bytes as signed 8-bit values).
    template <size_t OTHER_SIZE>
    QUIL_KEL_NO_FOLD int Comp(const CKelCharArray<OTHER_SIZE>& rhs) const {
        const size_t bound = OTHER_SIZE < ARRAY_SIZE ? OTHER_SIZE : ARRAY_SIZE;
        const char* r = rhs.data();
        for (size_t i = 0; i < bound; ++i) {
            const auto rb = static_cast<signed char>(r[i]);
            const auto tb = static_cast<signed char>(m_value[i]);
            if (rb != tb) return rb < tb ? -1 : 1;
            if (rb == 0) return 0;
        }
        return 0;
    }

    template <size_t OTHER_SIZE>
    QUIL_KEL_NO_FOLD int Comp(const char (&rhs)[OTHER_SIZE]) const {
        return Comp(BuffCast(rhs));
    }

    template <size_t OTHER_SIZE>
    QUIL_KEL_NO_FOLD int CompBySize(const char (&rhs)[OTHER_SIZE], size_t iCompSzie) const {
        if (iCompSzie > OTHER_SIZE) iCompSzie = OTHER_SIZE;
        const size_t bound = iCompSzie <= ARRAY_SIZE ? iCompSzie : ARRAY_SIZE;
        return std::strncmp(m_value, BuffCast(rhs).data(), bound);
    }

    template <size_t OTHER_SIZE>
    bool StrStr(const char (&rhs)[OTHER_SIZE]) const {
        const std::string_view hay(m_value, Length());
        const std::string_view needle(rhs, strnlen(rhs, OTHER_SIZE));
        return hay.find(needle) != std::string_view::npos;
    }

    // Every ch ends the field before it (empty fields included); the rest after
    // the last ch is a field only when not empty. res is appended to.
    template <size_t SUB_SIZE>
    void SplitByChar(std::vector<CKelCharArray<SUB_SIZE>>& res, char ch) const {
        size_t start = 0;
        const size_t len = Length();
        for (size_t i = 0; i < len; ++i) {
            if (m_value[i] == ch) {
                CKelCharArray<SUB_SIZE> field;
                field.CopyFrom(*this, start, i - start);
                res.push_back(field);
                start = i + 1;
            }
        }
        if (len > start) {
            CKelCharArray<SUB_SIZE> field;
            field.CopyFrom(*this, start, ARRAY_SIZE);
            res.push_back(field);
        }
    }

protected:
    template <size_t OTHER_SIZE>
    QUIL_KEL_NO_FOLD CKelCharArray& _MyCopy(const CKelArray<OTHER_SIZE>& szData) {
        if (szData[0] == '\0') {
            Clear();
            return *this;
        }
        if constexpr (OTHER_SIZE <= ARRAY_SIZE) {
            std::memcpy(m_value, szData, OTHER_SIZE - 1);
            m_value[OTHER_SIZE - 1] = '\0';
        } else {
            size_t k = strnlen(szData, OTHER_SIZE);
            if (k > ARRAY_SIZE - 1) k = ARRAY_SIZE - 1;
            std::memcpy(m_value, szData, k);
            m_value[k] = '\0';
        }
        return *this;
    }

    // Writes the decimal digits of iValue at start_pos. A number with more
    // digits than the room keeps its leading digits (a cut like any other),
    // never the low-order ones, which would read as a different number.
    CKelCharArray& ParseInt(uint64_t iValue, size_t start_pos) {
        if constexpr (ARRAY_SIZE < 2) return *this;
        if (start_pos + 1 >= ARRAY_SIZE) return *this;
        const size_t room = ARRAY_SIZE - 1 - start_pos;
        size_t digits = 1;
        for (uint64_t v = iValue / 10; v != 0; v /= 10) ++digits;
        for (; digits > room; --digits) iValue /= 10;
        const int pos = _ParseIntRight(iValue, start_pos);
        if (pos >= 0 && static_cast<size_t>(pos) >= start_pos) {
            const size_t from = static_cast<size_t>(pos) + 1;
            std::memmove(m_value + start_pos, m_value + from, ARRAY_SIZE - from);
        }
        return *this;
    }

    // Builds the digits so that they end at byte N-2; returns the index just
    // before the first digit. Bytes before start_pos are never written.
    int _ParseIntRight(uint64_t iValue, size_t start_pos) {
        static_assert(ARRAY_SIZE <= 0x7fffffff, "positions are int");
        m_value[ARRAY_SIZE - 1] = '\0';
        if constexpr (ARRAY_SIZE < 2) return -1;
        int pos = static_cast<int>(ARRAY_SIZE) - 2;
        // Compare in a signed type: pos is -1 for N = 1.
        const long long first = static_cast<long long>(start_pos);
        if (iValue == 0 && first <= pos) {
            m_value[pos] = '0';
            return pos - 1;
        }
        while (iValue != 0 && pos >= first) {
            m_value[pos] = static_cast<char>('0' + static_cast<int>(iValue % 10));
            iValue /= 10;
            --pos;
        }
        return pos;
    }

    RawCharacterSequence<ARRAY_SIZE> m_value;
};

}  // namespace Quil_U50
