#pragma once
// The gb18030 decoder of the WHATWG Encoding Standard (which its "GBK" label uses as
// well), with the standard's own index (gb18030_table.hpp), so that a byte decodes the
// same on every machine: ASCII stands as it is, the single byte 80 is U+20AC, two- and
// four-byte sequences are looked up, and every error is one U+FFFD, with ASCII bytes
// that ended a broken sequence read again. Pure; any thread.

#include <string>
#include <string_view>

namespace tavrin::tools {

// The whole of `bytes` as UTF-8; a sequence left open at the end is one U+FFFD.
std::string decode_gb18030(std::string_view bytes);

} // namespace tavrin::tools
