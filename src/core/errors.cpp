/*
 * Words failures for the user: one function finishes a message's punctuation, the other turns an
 * error number into text.
 */
#include "core/errors.h"

#include <clocale>
#include <cstring>
#include <locale.h>
#include <system_error>

namespace tavirel {

std::string errorBoxText(std::string message)
{
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        message += '.';
    return message;
}

std::string systemReason(int reason)
{
    // Made once and kept for the life of the process; strerror_l follows this locale, not the
    // current one.
    static const locale_t english = ::newlocale(LC_ALL_MASK, "C", locale_t(0));
    if (english == locale_t(0))
        return std::generic_category().message(reason);
    return ::strerror_l(reason, english);
}

} // namespace tavirel
