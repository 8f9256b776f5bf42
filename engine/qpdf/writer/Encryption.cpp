/*
 * Encrypts the strings and streams of a written PDF with AES-256 and builds the matching
 * encryption dictionary. The constructor makes the file key and the dictionary once; after that
 * both members are only read, and encrypt uses the key for each piece of data. encryptStrings
 * walks serialised text, decodes the strings it meets to their bytes, runs them through encrypt
 * and writes the results as hex strings. The small parsers at the top do the decoding and move the
 * caller's position past the string they read.
 */
#include "engine/qpdf/writer/Encryption.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFCryptoProvider.hh>

#include <cstring>
#include <memory>
#include <stdexcept>

namespace PdfSharp::Engine {

namespace {

// Every permission: the bits a reader checks set, the two lowest clear.
constexpr int AllPermissions = -4;

std::string hexOf(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2 + 2);
    text.push_back('<');
    for (unsigned char c : bytes) {
        text.push_back(digits[c >> 4]);
        text.push_back(digits[c & 15]);
    }
    text.push_back('>');
    return text;
}

// Gives -1 for a character that is no hex digit, which hexString skips.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The bytes of the literal string starting at text[at] == '(', and where it
// ends (after its closing parenthesis).
std::string literalString(std::string_view text, size_t &at)
{
    std::string bytes;
    // depth counts open parentheses. Only the outermost pair is left out of the bytes, so (a(b)c)
    // gives a(b)c.
    int depth = 0;
    size_t i = at;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '(') {
            if (depth++ > 0)
                bytes.push_back(c);
        } else if (c == ')') {
            if (--depth == 0) {
                ++i;
                break;
            }
            bytes.push_back(c);
        } else if (c == '\\' && i + 1 < text.size()) {
            // The escaped character is consumed here, so an escaped parenthesis never reaches the
            // depth count.
            const char e = text[++i];
            switch (e) {
            case 'n':
                bytes.push_back('\n');
                break;
            case 'r':
                bytes.push_back('\r');
                break;
            case 't':
                bytes.push_back('\t');
                break;
            case 'b':
                bytes.push_back('\b');
                break;
            case 'f':
                bytes.push_back('\f');
                break;
            case '\r':
                // A backslash before an end of line joins the two lines and adds no byte; CR LF
                // counts as one end of line.
                if (i + 1 < text.size() && text[i + 1] == '\n')
                    ++i;
                break;
            case '\n':
                break;
            default:
                if (e >= '0' && e <= '7') {
                    int value = e - '0';
                    // At most three octal digits belong to one escape: \0533 gives byte 43, a plus
                    // sign, and then the digit 3.
                    for (int k = 0; k < 2 && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '7'; ++k)
                        value = value * 8 + (text[++i] - '0');
                    bytes.push_back(char(value & 0xff));
                } else {
                    bytes.push_back(e);
                }
            }
        } else if (c == '\r') {
            // An end of line in a string reads as a line feed.
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            bytes.push_back('\n');
        } else {
            bytes.push_back(c);
        }
    }
    at = i;
    return bytes;
}

// The bytes of the hex string starting at text[at] == '<'.
std::string hexString(std::string_view text, size_t &at)
{
    std::string bytes;
    int high = -1;
    size_t i = at + 1;
    for (; i < text.size() && text[i] != '>'; ++i) {
        const int value = hexValue(text[i]);
        if (value < 0)
            continue; // white space
        if (high < 0) {
            high = value;
        } else {
            bytes.push_back(char(high * 16 + value));
            high = -1;
        }
    }
    // An odd last digit counts as followed by 0, so <ABC> gives the bytes AB and C0.
    if (high >= 0)
        bytes.push_back(char(high * 16));
    // Step over the closing bracket, or stay at the end of the text when there is none.
    at = i < text.size() ? i + 1 : i;
    return bytes;
}

} // namespace

OutputEncryption::OutputEncryption(const std::string &userPassword, const std::string &ownerPassword)
{
    // The call fills m_key and the password entries together, so they must be used as one set. Its
    // last flag says that metadata is encrypted too, which is what a reader assumes when the
    // dictionary has no /EncryptMetadata.
    std::string O, U, OE, UE, perms;
    // The first part of the file's /ID goes into older revisions' keys only.
    QPDF::compute_encryption_parameters_V5(userPassword.c_str(), ownerPassword.c_str(), 5, 6, 32, AllPermissions, true,
                                           std::string(), m_key, O, U, OE, UE, perms);
    if (m_key.size() != 32)
        throw std::runtime_error("the encryption key could not be made");
    // /V, /R, /Length and /P repeat the values given to the call above and must change with them;
    // /Perms holds the permissions in encrypted form, for readers to compare with /P.
    m_dictionary = "<</CF<</StdCF<</AuthEvent/DocOpen/CFM/AESV3/Length 32>>>>/Filter/Standard/Length 256/O" + hexOf(O)
        + "/OE" + hexOf(OE) + "/P " + std::to_string(AllPermissions) + "/Perms" + hexOf(perms)
        + "/R 6/StmF/StdCF/StrF/StdCF/U" + hexOf(U) + "/UE" + hexOf(UE) + "/V 5>>";
}

void OutputEncryption::encrypt(const char *data, size_t size, std::string &out) const
{
    constexpr size_t Block = 16;
    // The cipher state lives in this local object and not in a member, so calls on several threads
    // do not share it.
    std::shared_ptr<QPDFCryptoImpl> crypto = QPDFCryptoProvider::getImpl();
    unsigned char iv[Block];
    crypto->provideRandomData(iv, Block);
    // Padding is always added, 1 to 16 bytes: 20 bytes get 12 and make 48 with the vector, while
    // 32 bytes get a whole block of 16.
    const size_t padding = Block - size % Block;
    out.resize(Block + size + padding);
    std::memcpy(out.data(), iv, Block);
    unsigned char chain[Block];
    std::memcpy(chain, iv, Block);
    crypto->rijndael_init(true, reinterpret_cast<const unsigned char *>(m_key.data()), m_key.size(), true, chain);
    unsigned char in[Block];
    unsigned char *to = reinterpret_cast<unsigned char *>(out.data()) + Block;
    size_t done = 0;
    // Whole blocks only. What is left, 0 to 15 bytes, goes into the padded block after the loop.
    for (; done + Block <= size; done += Block, to += Block) {
        std::memcpy(in, data + done, Block);
        crypto->rijndael_process(in, to);
    }
    const size_t rest = size - done;
    std::memcpy(in, data + done, rest);
    // Each padding byte holds the padding's length, which tells a reader how many bytes to remove.
    std::memset(in + rest, int(padding), Block - rest);
    crypto->rijndael_process(in, to);
    crypto->rijndael_finalize();
}

std::string OutputEncryption::encryptStrings(std::string_view text) const
{
    std::string out;
    out.reserve(text.size() + 64);
    size_t i = 0;
    std::string encrypted;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '(') {
            // literalString moves i past the closing parenthesis, so the loop goes on after the
            // string.
            const std::string bytes = literalString(text, i);
            encrypt(bytes.data(), bytes.size(), encrypted);
            out += hexOf(encrypted);
        } else if (c == '<' && i + 1 < text.size() && text[i + 1] == '<') {
            // Tested before the single bracket, since the start of a dictionary would otherwise be
            // read as a hex string.
            out += "<<";
            i += 2;
        } else if (c == '<') {
            const std::string bytes = hexString(text, i);
            encrypt(bytes.data(), bytes.size(), encrypted);
            out += hexOf(encrypted);
        } else if (c == '/') {
            // A name: the writer spells delimiters in names as #xx.
            const size_t start = i++;
            // strchr also finds the terminating zero of its list, so a zero byte ends a name too.
            while (i < text.size() && !std::strchr(" \t\r\n\f()<>[]{}/%", text[i]))
                ++i;
            out.append(text.substr(start, i - start));
        } else {
            // Numbers, references, brackets and the closing >> pass through here byte by byte.
            out.push_back(c);
            ++i;
        }
    }
    return out;
}

} // namespace PdfSharp::Engine
