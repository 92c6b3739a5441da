/*
 * Finishes error box messages by their last byte; empty ones stay empty.
 */
#include "core/errors.h"

namespace tavirel {

std::string errorBoxText(std::string message)
{
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        message += '.';
    return message;
}

} // namespace tavirel
