/*
 * A small blocking D-Bus client over a Unix socket: it finds the session bus, authenticates, sends
 * method calls and waits for their replies. connect and adopt only queue the authentication and
 * Hello in m_out; the first call sends them with its own message and reads the answers in order.
 * enqueue and flush fill and empty m_out, while fill and readMessage do the same for m_in. A
 * failure closes the socket and leaves its reason in m_failure for later calls, whereas a timeout
 * while sending or awaiting a message keeps the connection, so late replies are told apart by
 * serial.
 */
#include "app/main/LaunchBus.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace brevold {

namespace {

// These numbers go over the wire as the D-Bus protocol defines them, so they cannot be renumbered.
enum MessageType : std::uint8_t { kMethodCall = 1, kMethodReturn = 2, kError = 3, kSignal = 4 };
// Wire codes as well: appendHeaderField writes them and Incoming::read switches on them.
enum HeaderField : std::uint8_t {
    kPath = 1,
    kInterface = 2,
    kMember = 3,
    kErrorName = 4,
    kReplySerial = 5,
    kDestination = 6,
    kSender = 7,
    kSignature = 8,
    kUnixFds = 9,
};

// The fixed part of a message: endianness, type, flags, version, body length, serial, and the
// length of the header fields' array.
constexpr std::size_t kFixedHeader = 16;
// The longest authentication line a server may answer with.
constexpr std::size_t kMaxAuthLine = 512;
// The bus's own limits: an array's size and the nesting of containers in a signature.
constexpr std::size_t kMaxArrayBytes = 64u << 20;
// skipType and skipValue give up beyond this depth, which bounds their recursion on input from the
// socket.
constexpr int kMaxDepth = 64;

// D-Bus strings are UTF-8 without NUL; surrogates, overlong forms and values past U+10FFFF are
// refused as the bus daemon refuses them.
bool validString(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead == 0)
            return false;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t more;
        std::uint32_t code;
        // The lead byte's high bits tell how many bytes follow, and its low bits start the code.
        // For 0xC3 0xA9, more is 1 and code is 3; the loop below then makes 3 << 6 | 0x29 = 0xE9.
        if ((lead & 0xE0) == 0xC0) {
            more = 1;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            more = 2;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            more = 3;
            code = lead & 0x07;
        } else {
            return false;
        }
        // All continuation bytes must lie inside the text. i is below the size here, so the
        // subtraction cannot wrap.
        if (text.size() - i - 1 < more)
            return false;
        for (std::size_t k = 1; k <= more; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Indexed by the number of continuation bytes. A code below its entry would have fitted a
        // shorter form: 0xC0 0x80 decodes to 0, which is below 0x80, and is refused.
        static constexpr std::uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
        if (code < kSmallest[more] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += more + 1;
    }
    return true;
}

// Least significant byte first, which has to agree with the 'l' mark enqueue puts at the start of
// a message.
void appendUint32(std::string& out, std::uint32_t value) {
    const char bytes[4] = {char(value & 0xFF), char((value >> 8) & 0xFF), char((value >> 16) & 0xFF),
                           char((value >> 24) & 0xFF)};
    out.append(bytes, 4);
}

// Overwrites four bytes that are already there; used for lengths known only after the content is
// written.
void storeUint32(std::string& out, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out[at + i] = char((value >> (8 * i)) & 0xFF);
}

// The outer modulo makes the padding zero when the size already fits: 13 bytes with a boundary of
// 8 get 3 more, 16 bytes get none.
void padTo(std::string& out, std::size_t boundary) {
    out.append((boundary - out.size() % boundary) % boundary, '\0');
}

// Writes one entry of the header array: padding to 8, the field code, then a variant made of a
// one-character signature and the value. Padding counts from the start of `out`, so `out` must
// begin where the message begins.
void appendHeaderField(std::string& out, HeaderField code, char type, std::string_view value) {
    padTo(out, 8);
    out += char(code);
    out += '\1';
    out += type;
    out += '\0';
    // A signature's length is a single byte, so it has to stay within 255; other values here have
    // an aligned 32-bit length.
    if (type == 'g') {
        out += char(value.size());
    } else {
        padTo(out, 4);
        appendUint32(out, std::uint32_t(value.size()));
    }
    out.append(value);
    out += '\0';
}

// Reads values from bytes that came from the bus, refusing anything that leaves the bytes, breaks
// the alignment rules or is not a well-formed value. Offsets count from a position the message
// aligns to 8 (its start, or its body's start).
struct Cursor {
    // Borrowed. The views handed out by text() point into these bytes and end with them.
    const unsigned char* data;
    std::size_t size;
    // Never beyond `size`, at the start or after a method returns, so `size - pos` cannot wrap.
    std::size_t pos;
    bool bigEndian;

    // Padding must consist of zeros. With pos 5 and a boundary of 4, next is 8 and bytes 5 to 7
    // are checked.
    bool align(std::size_t boundary) {
        const std::size_t next = (pos + boundary - 1) / boundary * boundary;
        if (next > size)
            return false;
        for (; pos < next; ++pos) {
            if (data[pos] != 0)
                return false;
        }
        return true;
    }
    // The length is compared with what is left and not added to pos first, so a huge value cannot
    // overflow the test.
    bool skip(std::size_t bytes, std::size_t boundary) {
        if (!align(boundary) || bytes > size - pos)
            return false;
        pos += bytes;
        return true;
    }
    bool byte(std::uint8_t& value) {
        if (pos >= size)
            return false;
        value = data[pos++];
        return true;
    }
    bool uint32(std::uint32_t& value) {
        if (!align(4) || size - pos < 4)
            return false;
        const unsigned char* b = data + pos;
        // The byte order is the one the message declares in its first byte, not the machine's.
        value = bigEndian ? (std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3])
                          : (std::uint32_t(b[3]) << 24 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[1]) << 8 | b[0]);
        pos += 4;
        return true;
    }
    // `length` bytes, a NUL, and valid text before it.
    bool text(std::size_t length, std::string_view& value) {
        // `>=` and not `>`: one more byte than the text is needed for the NUL.
        if (length >= size - pos || data[pos + length] != 0)
            return false;
        value = std::string_view(reinterpret_cast<const char*>(data + pos), length);
        if (!validString(value))
            return false;
        pos += length + 1;
        return true;
    }
    bool string(std::string_view& value) {
        std::uint32_t length;
        return uint32(length) && text(length, value);
    }
    // Unlike string(), the length is one byte and needs no alignment.
    bool signature(std::string_view& value) {
        std::uint8_t length;
        return byte(length) && text(length, value);
    }
};

// The default covers the 4-byte numbers and also strings, object paths and arrays, since those
// begin with a 32-bit length. A variant begins with a signature, hence 1.
std::size_t alignmentOf(char type) {
    switch (type) {
    case 'y': case 'g': case 'v':
        return 1;
    case 'n': case 'q':
        return 2;
    case 'x': case 't': case 'd': case '(': case '{':
        return 8;
    default:
        return 4;
    }
}

// Takes the members of a struct or dict entry, whose opening bracket `open` is already off the
// signature, one by one with `member`, then the closing bracket. A container needs one member.
template <typename Member>
bool takeMembers(std::string_view& signature, char open, Member member) {
    const char close = open == '(' ? ')' : '}';
    bool any = false;
    // `member` must shorten the signature or fail, otherwise this loop would not end; skipType and
    // skipValue both do.
    while (!signature.empty() && signature.front() != close) {
        if (!member())
            return false;
        any = true;
    }
    // Either the closing bracket is absent or there was nothing inside, as in "()".
    if (signature.empty() || !any)
        return false;
    signature.remove_prefix(1);
    return true;
}

// Takes one complete type off the front of a signature.
bool skipType(std::string_view& signature, int depth) {
    if (signature.empty() || depth > kMaxDepth)
        return false;
    const char type = signature.front();
    signature.remove_prefix(1);
    // An array is 'a' plus its element type, so "a{sv}" is taken as a whole while a lone "a" fails
    // on the empty rest.
    if (type == 'a')
        return skipType(signature, depth + 1);
    if (type == '(' || type == '{')
        return takeMembers(signature, type, [&] { return skipType(signature, depth + 1); });
    // strchr also finds the string's own terminator, so a NUL has to be ruled out separately.
    return type != '\0' && std::strchr("ybnqiuxtdhsogv", type) != nullptr;
}

// Steps over one value of the complete type at the front of `signature`, taking the type off it.
bool skipValue(Cursor& cursor, std::string_view& signature, int depth) {
    if (signature.empty() || depth > kMaxDepth)
        return false;
    const char type = signature.front();
    signature.remove_prefix(1);
    std::string_view text;
    switch (type) {
    case 'y':
        return cursor.skip(1, 1);
    case 'n': case 'q':
        return cursor.skip(2, 2);
    case 'b': case 'i': case 'u': case 'h':
        return cursor.skip(4, 4);
    case 'x': case 't': case 'd':
        return cursor.skip(8, 8);
    case 's': case 'o':
        return cursor.string(text);
    case 'g':
        return cursor.signature(text);
    case 'v':
        // A variant brings its own signature, which must hold exactly one complete type: after one
        // value nothing of it may remain.
        return cursor.signature(text) && skipValue(cursor, text, depth + 1) && text.empty();
    case 'a': {
        if (signature.empty())
            return false;
        // Looked up now, because skipType below takes the element type off the signature.
        const std::size_t elementAlignment = alignmentOf(signature.front());
        std::uint32_t length;
        // The padding before the first element is not part of the array's length, so it is stepped
        // over before the length is used. It is there for an empty array too.
        if (!skipType(signature, depth + 1) || !cursor.uint32(length) || !cursor.align(elementAlignment) ||
            length > kMaxArrayBytes)
            return false;
        return cursor.skip(length, 1); // the elements themselves are of no interest here
    }
    case '(': case '{':
        return cursor.align(8) &&
               takeMembers(signature, type, [&] { return skipValue(cursor, signature, depth + 1); });
    default:
        return false;
    }
}

// Decodes the %XX escapes of a bus address, so "%2f" becomes "/". An escape that is cut short or
// not hexadecimal gives nullopt, which makes endpoints drop the entry.
std::optional<std::string> unescape(std::string_view value) {
    std::string plain;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            plain += value[i];
            continue;
        }
        if (value.size() - i < 3)
            return std::nullopt;
        int byte = 0;
        for (std::size_t k = 1; k <= 2; ++k) {
            const char c = value[i + k];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0)
                return std::nullopt;
            byte = byte * 16 + digit;
        }
        plain += char(byte);
        // Steps over the two digits; the loop itself steps over the percent sign.
        i += 2;
    }
    return plain;
}

// Splits off the text up to the next `separator`; false once nothing is left.
bool nextPart(std::string_view& rest, char separator, std::string_view& part) {
    // A null view marks the end, as opposed to an empty one. "a;" therefore gives "a", then an
    // empty part, then false.
    if (rest.data() == nullptr)
        return false;
    const std::size_t at = rest.find(separator);
    part = rest.substr(0, at);
    rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
    return true;
}

} // namespace

// ---- Body

void LaunchBus::Body::align(std::size_t boundary) {
    // Counting from the body's own start is enough, since enqueue places the body on an 8-byte
    // boundary.
    padTo(m_bytes, boundary);
}

void LaunchBus::Body::putUint32(std::uint32_t value) {
    align(4);
    appendUint32(m_bytes, value);
}

void LaunchBus::Body::putString(std::string_view value) {
    // The bad string is left out and the whole body marked; call tests valid() before queueing, so
    // such a body is not sent. The size test also makes sure the length fits the 32-bit field.
    if (!validString(value) || value.size() > kMaxArrayBytes) {
        m_valid = false;
        return;
    }
    putUint32(std::uint32_t(value.size()));
    m_bytes.append(value);
    m_bytes += '\0';
}

// The type goes into the signature in step with the bytes, because the receiver reads the body by
// it. The adders return the body so that calls can be chained in argument order.
LaunchBus::Body& LaunchBus::Body::string(std::string_view value) {
    m_signature += 's';
    putString(value);
    return *this;
}

LaunchBus::Body& LaunchBus::Body::uint32(std::uint32_t value) {
    m_signature += 'u';
    putUint32(value);
    return *this;
}

// The byte length is known only after the items are written, so a zero holds its place and is
// replaced. For "a" and "bc" the items take 6 bytes, 2 of padding and 7 more, which makes 15.
LaunchBus::Body& LaunchBus::Body::strings(const std::vector<std::string>& items) {
    m_signature += "as";
    putUint32(0);
    // Computed after putUint32, which may have added padding before the number.
    const std::size_t lengthAt = m_bytes.size() - 4;
    const std::size_t start = m_bytes.size(); // a string's alignment (4) is already met
    for (const std::string& item : items)
        putString(item);
    const std::size_t length = m_bytes.size() - start;
    if (length > kMaxArrayBytes)
        m_valid = false;
    storeUint32(m_bytes, lengthAt, std::uint32_t(length));
    return *this;
}

LaunchBus::Body& LaunchBus::Body::emptyOptions() {
    m_signature += "a{sv}";
    putUint32(0);
    align(8); // an array is padded to its element's alignment even when empty
    return *this;
}

// ---- Addresses

std::string LaunchBus::sessionBusAddress() {
    // A set variable wins and is returned unparsed; endpoints deals with what it contains.
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        return address;
    // Without the variable the bus is where the session's manager puts it.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Only an absolute path will do. The empty address returned otherwise yields no endpoint, and
    // connect then fails with its initial reason.
    if (!runtime || runtime[0] != '/')
        return {};
    std::string address = "unix:path=";
    static constexpr char kHex[] = "0123456789abcdef";
    // Bytes outside the plain set of the address format are written as %XX, a space as %20, and
    // endpoints decodes them again.
    for (const char* c = runtime; *c; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        if (std::isalnum(byte) || std::strchr("-_/.\\*", *c)) {
            address += *c;
        } else {
            address += '%';
            address += kHex[byte >> 4];
            address += kHex[byte & 0xF];
        }
    }
    return address + "/bus";
}

// Picks the Unix sockets out of an address list, in its order, which is the order connect tries
// them in. Other transports and malformed entries are passed over without failing the rest:
// "tcp:host=x;unix:path=/run/bus" gives the one endpoint /run/bus.
std::vector<LaunchBus::Endpoint> LaunchBus::endpoints(std::string_view address) {
    std::vector<Endpoint> found;
    std::string_view entry;
    for (std::string_view entries = address; nextPart(entries, ';', entry);) {
        const std::size_t colon = entry.find(':');
        if (colon == std::string_view::npos || entry.substr(0, colon) != "unix")
            continue;
        std::optional<std::string> path;
        std::optional<std::string> abstract;
        bool malformed = false;
        std::string_view pair;
        for (std::string_view pairs = entry.substr(colon + 1); !malformed && nextPart(pairs, ',', pair);) {
            if (pair.empty())
                continue;
            const std::size_t equals = pair.find('=');
            std::optional<std::string> value;
            // A pair needs a key, an equals sign and a value that decodes. Keys not used below go
            // through the same test, so a bad one still rules out the entry.
            if (equals == std::string_view::npos || equals == 0 || !(value = unescape(pair.substr(equals + 1)))) {
                malformed = true;
                break;
            }
            const std::string_view key = pair.substr(0, equals);
            if (key == "path")
                path = std::move(value);
            else if (key == "abstract")
                abstract = std::move(value);
        }
        // Exactly one of the two; "tmpdir", "dir" and "runtime" only tell a server where to listen.
        if (malformed || path.has_value() == abstract.has_value())
            continue;
        // The flag tells connect which of the two socket address layouts to use.
        Endpoint endpoint{path ? *path : *abstract, abstract.has_value()};
        if (!endpoint.name.empty())
            found.push_back(std::move(endpoint));
    }
    return found;
}

// ---- Connection

struct LaunchBus::Incoming {
    std::uint8_t type = 0;
    // The serial of the call being answered; read insists on it for returns and errors.
    std::optional<std::uint32_t> replySerial;
    std::string errorName;
    std::string signature;
    // The body's first value, if it is a string. It is a copy because the bytes it came from leave
    // m_in as soon as the message is read.
    std::optional<std::string> firstString;
    std::optional<std::uint32_t> firstUint32;

    // Reads a whole message at `data` (its fixed header checked): the header fields up to
    // `fieldsEnd`, zeros up to `bodyStart`, then the body. False when it is not well formed.
    bool read(const unsigned char* data, std::size_t fieldsEnd, std::size_t bodyStart, std::uint32_t bodyLength,
              bool bigEndian) {
        type = data[1];
        // Starts after the fixed header and ends with the fields, so a field with a wrong length
        // cannot reach into the body.
        Cursor fields{data, fieldsEnd, kFixedHeader, bigEndian};
        std::string_view text;
        while (fields.pos < fields.size) {
            std::uint8_t code = 0;
            std::string_view fieldType;
            // Each field is a struct aligned to 8 that holds a code and a variant, whose signature
            // comes before its value.
            if (!fields.align(8) || !fields.byte(code) || !fields.signature(fieldType))
                return false;
            bool wellFormed = true;
            switch (code) {
            // Fields whose value is not kept are still checked for type and form, so a malformed
            // one fails the message.
            case kPath:
                wellFormed = fieldType == "o" && fields.string(text);
                break;
            case kInterface: case kMember: case kDestination: case kSender:
                wellFormed = fieldType == "s" && fields.string(text);
                break;
            case kErrorName:
                wellFormed = fieldType == "s" && fields.string(text);
                errorName = text;
                break;
            case kReplySerial: {
                std::uint32_t value = 0;
                wellFormed = fieldType == "u" && fields.uint32(value);
                replySerial = value;
                break;
            }
            case kUnixFds: {
                std::uint32_t count = 0;
                wellFormed = fieldType == "u" && fields.uint32(count);
                break;
            }
            case kSignature:
                wellFormed = fieldType == "g" && fields.signature(text);
                signature = text;
                break;
            default: // fields of later protocol versions are skipped
                wellFormed = skipValue(fields, fieldType, 0) && fieldType.empty();
                break;
            }
            if (!wellFormed)
                return false;
        }
        // The padding to the body is zeros, and the body holds what its signature says.
        Cursor padding{data, bodyStart, fieldsEnd, bigEndian};
        if (!padding.align(8))
            return false;
        // Without this serial a reply could not be matched to its call.
        if ((type == kMethodReturn || type == kError) && !replySerial)
            return false;
        if ((type == kError && errorName.empty()) || (bodyLength > 0 && signature.empty()))
            return false;
        // bodyStart is a multiple of 8, so offsets counted from 0 here have the same alignment as
        // in the message.
        Cursor body{data + bodyStart, bodyLength, 0, bigEndian};
        // Only a leading string or uint32 is decoded. A body that begins with another type leaves
        // both values empty and is still accepted.
        if (!signature.empty() && signature.front() == 's') {
            if (!body.string(text))
                return false;
            firstString = std::string(text);
        } else if (!signature.empty() && signature.front() == 'u') {
            std::uint32_t value = 0;
            if (!body.uint32(value))
                return false;
            firstUint32 = value;
        }
        return true;
    }
};

LaunchBus::~LaunchBus() {
    close();
}

// Returns to the unconnected state and may be called repeatedly. m_failure survives, so call can
// still say why the connection is gone, and m_nextSerial keeps counting. Unsent and half-read
// bytes are dropped because they mean nothing on another socket.
void LaunchBus::close() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_in.clear();
    m_out.clear();
    m_awaitingAuth = false;
    m_helloSerial = 0;
}

void LaunchBus::fail(std::string why) {
    close();
    m_failure = std::move(why);
}

// Tries the endpoints in order until one accepts. True means only that the socket is connected and
// the greeting queued; a refusal by the bus shows in the first call. When all fail, the reason
// from the last one tried is reported.
bool LaunchBus::connect(std::string_view address, std::string* why) {
    close();
    // Stays as the reason when the address yields no endpoint at all.
    m_failure = "no Unix socket in the bus address";
    m_uniqueName.clear();
    for (const Endpoint& endpoint : endpoints(address)) {
        sockaddr_un socketAddress{};
        socketAddress.sun_family = AF_UNIX;
        // A path keeps its NUL; an abstract name starts after one.
        if (endpoint.name.size() >= sizeof socketAddress.sun_path) {
            m_failure = "the bus socket's name is too long";
            continue;
        }
        const std::size_t offset = endpoint.abstract ? 1 : 0;
        std::memcpy(socketAddress.sun_path + offset, endpoint.name.data(), endpoint.name.size());
        // The extra byte is the closing NUL of a path or the leading one of an abstract name. The
        // exact length matters for the latter, where trailing zeros would count as part of the
        // name.
        const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + endpoint.name.size() + 1);
        // Close-on-exec keeps the socket from being inherited by programs this process starts.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            m_failure = std::strerror(errno);
            continue;
        }
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&socketAddress), length) == 0) {
            if (adopt(fd))
                return true;
            continue; // adopt closed it
        }
        // Read before the socket is closed, since close may change errno.
        m_failure = std::strerror(errno);
        ::close(fd);
    }
    if (why)
        *why = m_failure;
    return false;
}

// Takes ownership of `fd`, which is closed here on failure and by close() otherwise. It sends
// nothing and waits for nothing: the opening bytes are left in m_out for the first flush.
bool LaunchBus::adopt(int fd) {
    close();
    m_failure.clear();
    m_uniqueName.clear();
    m_fd = fd;
    // O_NONBLOCK is added to the flags already set, so that those are kept.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        fail(std::strerror(errno));
        return false;
    }
    // EXTERNAL: the server checks the socket's credentials against the uid we name (in hex of its
    // decimal digits). BEGIN and Hello follow at once; a server that refuses ignores them.
    static constexpr char kHex[] = "0123456789abcdef";
    // The protocol wants a single NUL byte ahead of the first authentication command.
    m_out.assign(1, '\0');
    m_out += "AUTH EXTERNAL ";
    // Each decimal digit becomes the two hex digits of its ASCII code, so uid 1000 is sent as
    // 31303030.
    for (const char digit : std::to_string(::geteuid())) {
        m_out += kHex[static_cast<unsigned char>(digit) >> 4];
        m_out += kHex[digit & 0xF];
    }
    m_out += "\r\nBEGIN\r\n";
    // The bus first answers with a line of text, which must be taken off m_in before it can be
    // parsed as messages.
    m_awaitingAuth = true;
    Call hello{"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello", {}};
    // Remembered so that call can tell the answer to Hello from its own reply.
    m_helloSerial = enqueue(hello);
    return true;
}

// Appends a complete method call to m_out and returns the serial its reply will name. Nothing is
// sent until flush.
std::uint32_t LaunchBus::enqueue(const Call& call) {
    const std::uint32_t serial = m_nextSerial++;
    // Zero is not a valid serial, and m_helloSerial uses it for "none awaited", so the counter
    // goes from its highest value to 1.
    if (m_nextSerial == 0)
        m_nextSerial = 1;
    const std::string& body = call.body.bytes();
    // Built apart from m_out, because padding counts from the start of the string and m_out may
    // already hold the authentication line or an unsent message.
    std::string message;
    message.reserve(128 + body.size());
    message += 'l';
    message += char(kMethodCall);
    message += '\0'; // flags: a reply is expected, the destination may be started
    message += '\1'; // protocol version
    appendUint32(message, std::uint32_t(body.size()));
    appendUint32(message, serial);
    appendUint32(message, 0); // the header fields' length, set below
    appendHeaderField(message, kPath, 'o', call.path);
    if (!call.interface.empty())
        appendHeaderField(message, kInterface, 's', call.interface);
    appendHeaderField(message, kMember, 's', call.member);
    if (!call.destination.empty())
        appendHeaderField(message, kDestination, 's', call.destination);
    if (!call.body.signature().empty())
        appendHeaderField(message, kSignature, 'g', call.body.signature());
    // Offset 12 follows four single bytes, the body length and the serial. The length is set
    // before the padding to the body, which does not belong to the fields.
    storeUint32(message, 12, std::uint32_t(message.size() - kFixedHeader));
    padTo(message, 8);
    message += body;
    m_out += message;
    return serial;
}

namespace {

enum class Ready { yes, timedOut, error };

// Waits until the socket is ready or the deadline passes. The time left is worked out again after
// each interruption, so signals do not lengthen the wait. Callers try their read or write first,
// so bytes that are already there are taken even with the deadline behind them.
Ready waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return Ready::timedOut;
        // Rounded up, so that a wait never spins on a zero timeout.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        pollfd poller{fd, events, 0};
        const int r = ::poll(&poller, 1, int(std::min<decltype(ms)>(ms, INT_MAX)));
        if (r > 0)
            return Ready::yes; // errors and hang-ups show in the read or write that follows
        if (r == 0)
            return Ready::timedOut;
        if (errno != EINTR)
            return Ready::error;
    }
}

} // namespace

// After a timeout the unsent rest stays in m_out and the next flush goes on from there, so the bus
// does not see a message broken off in the middle.
LaunchBus::Wait LaunchBus::flush(Deadline deadline) {
    while (!m_out.empty()) {
        // MSG_NOSIGNAL turns a connection closed by the other side into an error code, where
        // SIGPIPE would end the process by default.
        const ssize_t sent = ::send(m_fd, m_out.data(), m_out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            m_out.erase(0, std::size_t(sent));
            continue;
        }
        // A send that returns zero sets no errno, so a stale value must not be read.
        const int error = sent < 0 ? errno : EIO;
        if (error == EINTR)
            continue;
        if (const Wait wait = awaitSocket(error, POLLOUT, deadline); wait != Wait::ready)
            return wait;
    }
    return Wait::ready;
}

// Adds what one successful read delivers, which may be part of a message or several; callers loop
// until they have enough.
LaunchBus::Wait LaunchBus::fill(Deadline deadline) {
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) {
            m_in.append(buffer, std::size_t(got));
            return Wait::ready;
        }
        if (got == 0) {
            fail("the bus closed the connection");
            return Wait::failed;
        }
        const int error = errno;
        if (error == EINTR)
            continue;
        if (const Wait wait = awaitSocket(error, POLLIN, deadline); wait != Wait::ready)
            return wait;
    }
}

// Decides what a failed send or recv means: a full or empty socket buffer is waited out, and any
// other error closes the connection.
LaunchBus::Wait LaunchBus::awaitSocket(int error, short events, Deadline deadline) {
    if (error == EAGAIN || error == EWOULDBLOCK) {
        const Ready ready = waitFor(m_fd, events, deadline);
        if (ready == Ready::yes)
            return Wait::ready;
        if (ready == Ready::timedOut)
            return Wait::timedOut;
        // poll itself failed, and its reason replaces the original would-block error.
        error = errno;
    }
    fail(std::strerror(error));
    return Wait::failed;
}

LaunchBus::Wait LaunchBus::readAuthReply(Deadline deadline) {
    for (;;) {
        const std::size_t end = m_in.find("\r\n");
        if (end != std::string::npos) {
            const std::string_view line(m_in.data(), end);
            if (line == "OK" || line.substr(0, 3) == "OK ") {
                // Only the line and its CRLF are removed, since the reply to Hello may have
                // arrived in the same read.
                m_in.erase(0, end + 2);
                m_awaitingAuth = false;
                return Wait::ready;
            }
            fail(line.substr(0, 9) == "REJECTED " || line == "REJECTED"
                     ? "the bus refused the authentication"
                     : "the bus answered the authentication with something else than OK");
            return Wait::failed;
        }
        // Without this limit a peer that never ends its line could make m_in grow until the
        // deadline.
        if (m_in.size() > kMaxAuthLine) {
            fail("the bus answered the authentication with something else than OK");
            return Wait::failed;
        }
        const Wait wait = fill(deadline);
        // Unlike in readMessage, running out of time here closes the connection, so no later call
        // starts from a half-finished handshake.
        if (wait == Wait::timedOut) {
            fail("the bus did not answer the authentication in time");
            return Wait::failed;
        }
        if (wait != Wait::ready)
            return wait;
    }
}

// Takes the next whole message off m_in, reading more as needed. On a timeout the partial message
// stays buffered, and the next call continues with it.
LaunchBus::Wait LaunchBus::readMessage(Deadline deadline, Incoming& message) {
    for (;;) {
        if (m_in.size() >= kFixedHeader) {
            const auto* data = reinterpret_cast<const unsigned char*>(m_in.data());
            // Byte 0 is the byte order mark and byte 3 the protocol version.
            if ((data[0] != 'l' && data[0] != 'B') || data[3] != 1) {
                fail("the bus sent a malformed message");
                return Wait::failed;
            }
            // Three aligned numbers from offset 4 exactly fill the 16 bytes present, so these
            // reads cannot fail and their results go unchecked.
            Cursor fixed{data, kFixedHeader, 4, data[0] == 'B'};
            std::uint32_t bodyLength = 0;
            std::uint32_t serial = 0;
            std::uint32_t fieldsLength = 0;
            fixed.uint32(bodyLength);
            fixed.uint32(serial);
            fixed.uint32(fieldsLength);
            // Summed in 64 bits, so lengths near the 32-bit limit do not wrap to a small total.
            // With 109 bytes of fields, fieldsEnd is 125 and the body starts at 128.
            const std::uint64_t fieldsEnd = kFixedHeader + std::uint64_t(fieldsLength);
            const std::uint64_t bodyStart = (fieldsEnd + 7) / 8 * 8;
            const std::uint64_t total = bodyStart + bodyLength;
            // Tested before the rest has arrived, so an oversized message is refused without being
            // buffered.
            if (total > kMaxMessageBytes) {
                fail("the bus sent a message larger than " + std::to_string(kMaxMessageBytes) + " bytes");
                return Wait::failed;
            }
            if (serial == 0) {
                fail("the bus sent a malformed message");
                return Wait::failed;
            }
            if (m_in.size() >= total) {
                if (!message.read(data, std::size_t(fieldsEnd), std::size_t(bodyStart), bodyLength, fixed.bigEndian)) {
                    fail("the bus sent a malformed message");
                    return Wait::failed;
                }
                // `data` points into m_in and is invalid from here on; read has copied what the
                // caller needs.
                m_in.erase(0, std::size_t(total));
                return Wait::ready;
            }
        }
        const Wait wait = fill(deadline);
        if (wait != Wait::ready)
            return wait;
    }
}

// Sends one method call and blocks until its reply, a failure or the timeout. Replies are matched
// by serial, and other messages that arrive meanwhile are dropped.
LaunchBus::Reply LaunchBus::call(const Call& call, std::chrono::milliseconds timeout) {
    Reply reply;
    if (m_fd < 0) {
        reply.errorMessage = m_failure.empty() ? "not connected to the bus" : m_failure;
        return reply;
    }
    // Checked before enqueue, so arguments that cannot be sent leave m_out and the connection as
    // they were.
    if (!call.body.valid()) {
        reply.errorMessage = "the call's arguments cannot be sent over the bus";
        return reply;
    }
    // One deadline covers sending, authentication and reading, so the steps share the timeout
    // between them.
    const Deadline deadline = std::chrono::steady_clock::now() + timeout;
    const std::uint32_t serial = enqueue(call);
    const auto failed = [&] {
        reply.errorMessage = m_failure;
        return reply;
    };
    const auto timedOut = [&] {
        reply.timedOut = true;
        reply.errorMessage = std::strerror(ETIMEDOUT);
        return reply;
    };
    Wait wait = flush(deadline);
    if (wait == Wait::timedOut)
        return timedOut();
    // The authentication reply is read only while one is due, on the first call over a connection.
    // readAuthReply has set m_failure whenever it is not ready, so failed() has a reason to
    // report.
    if (wait == Wait::failed || (m_awaitingAuth && readAuthReply(deadline) != Wait::ready))
        return failed();
    for (;;) {
        Incoming message;
        wait = readMessage(deadline, message);
        if (wait == Wait::timedOut)
            return timedOut();
        if (wait == Wait::failed)
            return failed();
        if (message.type != kMethodReturn && message.type != kError)
            continue; // signals (NameAcquired) and calls: nothing here answers them
        // Hello was queued ahead of the first call, so its answer is consumed here and the loop
        // goes on to the call's own reply.
        if (m_helloSerial != 0 && message.replySerial == m_helloSerial) {
            m_helloSerial = 0;
            if (message.type == kError) {
                fail("the bus refused Hello (" + message.errorName + ")");
                return failed();
            }
            m_uniqueName = message.firstString.value_or(std::string());
            continue;
        }
        if (message.replySerial != serial)
            continue; // the late answer to a call that timed out
        reply.signature = std::move(message.signature);
        reply.firstString = std::move(message.firstString);
        reply.firstUint32 = message.firstUint32;
        if (message.type == kMethodReturn) {
            reply.ok = true;
        } else {
            // An error reply from the bus is a normal outcome: ok stays unset, the connection
            // remains open, and the body's first string, if there is one, serves as the message.
            reply.errorName = std::move(message.errorName);
            reply.errorMessage = reply.firstString.value_or(std::string());
        }
        return reply;
    }
}

} // namespace brevold
