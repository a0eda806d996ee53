// Names held by profiles, streams and media properties, and their copy-out
// convention: counts in characters with the terminator, a null buffer asks
// for the count, a short buffer gives ASF_E_BUFFERTOOSMALL. Internal.
#pragma once

#include <limits>
#include <string>

#include "wmf/Wmf.h"

namespace wmf {

template <class Count>
HRESULT CopyText(const std::u16string& text, WCHAR* out, Count* count)
{
    if (!count)
        return E_POINTER;
    Count needed = static_cast<Count>(text.size() + 1); // StoreText keeps the size within Count
    if (!out) {
        *count = needed;
        return S_OK;
    }
    if (*count < needed) {
        *count = needed;
        return ASF_E_BUFFERTOOSMALL;
    }
    text.copy(out, text.size());
    out[text.size()] = u'\0';
    *count = needed;
    return S_OK;
}

// Copies a NUL-terminated text whose count (terminator included) must fit in
// a `Count`; E_INVALIDARG for null or too long.
template <class Count>
HRESULT StoreText(const WCHAR* in, std::u16string& text)
{
    if (!in)
        return E_INVALIDARG;
    std::u16string copy(in);
    if (copy.size() >= std::numeric_limits<Count>::max())
        return E_INVALIDARG;
    text = std::move(copy);
    return S_OK;
}

} // namespace wmf
