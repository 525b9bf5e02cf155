/*
 * Keeps secret bytes in libsodium's guarded memory behind an ordinary value type. The constructors
 * that take bytes all end in Allocate(), moves only hand the pointer over, and clear() is where
 * memory is given back. Throughout, m_data is null exactly when m_size is 0, so an empty value
 * holds no allocation.
 */
#include "platform/secret/SecretString.h"

#include <sodium.h>

#include <cstring>
#include <new>

namespace platform {

namespace {

// libsodium's guarded allocation: its own pages, mlock()ed where the limit
// allows, marked MADV_DONTDUMP, with inaccessible pages on both sides;
// sodium_free() zeroes them before giving them back.
char* Allocate(const char* data, size_t size)
{
    if (size == 0)
        return nullptr;
    if (sodium_init() < 0)
        throw std::bad_alloc();
    // One byte more for the terminator: a 3-byte secret takes 4 bytes, and its size stays 3.
    auto* p = static_cast<char*>(sodium_malloc(size + 1));
    if (!p)
        throw std::bad_alloc();
    if (data)
        std::memcpy(p, data, size);
    else
        std::memset(p, 0, size);
    p[size] = '\0';
    return p;
}

} // namespace

SecretString::SecretString(const char* text) : SecretString(text, text ? std::strlen(text) : 0) {}

SecretString::SecretString(const std::string& text) : SecretString(text.data(), text.size()) {}

SecretString::SecretString(std::string_view text) : SecretString(text.data(), text.size()) {}

// m_data is declared first and so initialised first, which lets m_size read it.
SecretString::SecretString(const char* data, size_t size) : m_data(Allocate(data, size)), m_size(m_data ? size : 0) {}

SecretString SecretString::Zeroed(size_t size)
{
    return SecretString(nullptr, size);
}

SecretString::SecretString(const SecretString& other) : SecretString(other.m_data, other.m_size) {}

SecretString::SecretString(SecretString&& other) noexcept : m_data(other.m_data), m_size(other.m_size)
{
    other.m_data = nullptr;
    other.m_size = 0;
}

SecretString& SecretString::operator=(const SecretString& other)
{
    // The copy is made before the old value goes, so a failed allocation leaves this one
    // unchanged.
    if (this != &other)
        *this = SecretString(other);
    return *this;
}

SecretString& SecretString::operator=(SecretString&& other) noexcept
{
    if (this != &other) {
        clear();
        m_data = other.m_data;
        m_size = other.m_size;
        other.m_data = nullptr;
        other.m_size = 0;
    }
    return *this;
}

SecretString::~SecretString()
{
    clear();
}

void SecretString::clear()
{
    if (m_data)
        sodium_free(m_data); // zeroes the whole allocation first
    m_data = nullptr;
    m_size = 0;
}

bool operator==(const SecretString& a, const SecretString& b)
{
    return a.m_size == b.m_size && (a.m_size == 0 || sodium_memcmp(a.m_data, b.m_data, a.m_size) == 0);
}

void ZeroMemory(void* bytes, size_t size)
{
    if (bytes && size)
        sodium_memzero(bytes, size);
}

void ZeroString(std::string& text)
{
    // Must come before clear(), after which size() is 0 and nothing would be overwritten.
    ZeroMemory(text.data(), text.size());
    text.clear();
}

} // namespace platform
