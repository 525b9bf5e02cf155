/*
 * Keeps each thread's last decoding failure reason for callers.
 */
#include "settings/decoders/Decoders.h"

#include <utility>

namespace {
// A later success does not clear it.
thread_local std::string tLastDecodeError;
}

const std::string& LastDecodeError()
{
    return tLastDecodeError;
}

bool DecodeFailed(std::string reason)
{
    tLastDecodeError = std::move(reason);
    return false;
}
