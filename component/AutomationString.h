// The automation string: length-prefixed UTF-16 text as it crosses the control
// component's interface. An AutoString points at the first character; the four
// bytes before it hold the length in bytes, and a NUL character follows the text
// (not counted). A null AutoString is the empty text.
//
// Whoever receives a text result owns it and frees it with AutoStringFree; text
// arguments are only lent for the call. The functions are header-inline and use the
// C heap, so a string allocated on one side of the interface can be freed on the
// other. Any thread; no shared state.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <QString>

namespace ZarnikDataComponent {

using AutoChar = char16_t;
using AutoString = AutoChar*;

// A new string holding `length` characters copied from `text` (zeros when `text` is
// null), or null when memory runs out or the length cannot be stored.
inline AutoString AutoStringAlloc(const AutoChar* text, uint32_t length) noexcept {
    constexpr uint32_t kMaxLength = (UINT32_MAX - 8) / sizeof(AutoChar);
    if (length > kMaxLength) return nullptr;
    const uint32_t bytes = length * static_cast<uint32_t>(sizeof(AutoChar));
    auto* block = static_cast<unsigned char*>(std::malloc(sizeof(uint32_t) + bytes + sizeof(AutoChar)));
    if (!block) return nullptr;
    std::memcpy(block, &bytes, sizeof bytes);
    auto* chars = reinterpret_cast<AutoString>(block + sizeof(uint32_t));
    if (text)
        std::memcpy(chars, text, bytes);
    else
        std::memset(chars, 0, bytes);
    chars[length] = u'\0';
    return chars;
}

// Frees a string from AutoStringAlloc; null is allowed and does nothing.
inline void AutoStringFree(AutoString text) noexcept {
    if (text) std::free(reinterpret_cast<unsigned char*>(text) - sizeof(uint32_t));
}

// The number of characters (not bytes); 0 for null.
inline uint32_t AutoStringLength(const AutoChar* text) noexcept {
    if (!text) return 0;
    uint32_t bytes = 0;
    std::memcpy(&bytes, reinterpret_cast<const unsigned char*>(text) - sizeof(uint32_t), sizeof bytes);
    return bytes / static_cast<uint32_t>(sizeof(AutoChar));
}

// A copy of a QString as an automation string (null when memory runs out).
inline AutoString AutoStringFromQString(const QString& text) noexcept {
    return AutoStringAlloc(reinterpret_cast<const AutoChar*>(text.utf16()), static_cast<uint32_t>(text.size()));
}

// The text of an automation string as a QString; null gives the empty text.
inline QString QStringFromAutoString(const AutoChar* text) {
    return QString::fromUtf16(text, static_cast<qsizetype>(AutoStringLength(text)));
}

// Owns one automation string and frees it when it goes; hand out() to an entry that
// delivers a text result. Not copyable.
class OwnedAutoString {
public:
    OwnedAutoString() = default;
    explicit OwnedAutoString(AutoString text) noexcept : text_(text) {}
    OwnedAutoString(OwnedAutoString&& other) noexcept : text_(std::exchange(other.text_, nullptr)) {}
    OwnedAutoString& operator=(OwnedAutoString&& other) noexcept {
        std::swap(text_, other.text_);
        return *this;
    }
    OwnedAutoString(const OwnedAutoString&) = delete;
    OwnedAutoString& operator=(const OwnedAutoString&) = delete;
    ~OwnedAutoString() { AutoStringFree(text_); }

    // Frees what is held and gives the place where an entry stores its new result.
    AutoString* out() noexcept {
        AutoStringFree(std::exchange(text_, nullptr));
        return &text_;
    }
    AutoString get() const noexcept { return text_; }
    QString toQString() const { return QStringFromAutoString(text_); }

private:
    AutoString text_ = nullptr;
};

}  // namespace ZarnikDataComponent
