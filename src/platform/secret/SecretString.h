#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// A password or key in memory of its own: pages locked in RAM, left out of
// core dumps (MADV_DONTDUMP), fenced by guard pages, and overwritten with
// zeros when the value is replaced or destroyed. Copies get memory of their
// own; a moved-from value is empty. Always NUL-terminated, for the C
// libraries the password is handed to.
class SecretString {
public:
    SecretString() = default;
    SecretString(const char* text);        // NOLINT: a literal is a password in tests and defaults
    SecretString(const std::string& text); // NOLINT
    SecretString(std::string_view text);   // NOLINT
    SecretString(const char* data, size_t size);
    // `size` zero bytes, to be filled in place through data().
    static SecretString Zeroed(size_t size);
    SecretString(const SecretString& other);
    SecretString(SecretString&& other) noexcept;
    SecretString& operator=(const SecretString& other);
    SecretString& operator=(SecretString&& other) noexcept;
    ~SecretString();

    const char* c_str() const { return m_data ? m_data : ""; }
    const char* data() const { return c_str(); }
    char* data() { return m_data; }
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    std::string_view view() const { return {c_str(), m_size}; }
    // Zeroes and frees the value.
    void clear();

    friend bool operator==(const SecretString& a, const SecretString& b);

    // Where the bytes live (nullptr when empty), for tests that look at the pages.
    const void* Storage() const { return m_data; }

private:
    char* m_data = nullptr;
    size_t m_size = 0;
};

// Overwrites `bytes` with zeros in a way the compiler cannot drop.
void ZeroMemory(void* bytes, size_t size);
// Zeroes a std::string's characters before it is let go.
void ZeroString(std::string& text);

} // namespace platform
