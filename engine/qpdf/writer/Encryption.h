#pragma once

// AES-256 encryption of a written file (the standard security handler,
// revision 6), for the engine's writer. qpdf computes the keys and the
// password entries; its crypto provider encrypts.

#include <cstddef>
#include <string>
#include <string_view>

namespace PdfSharp::Engine {

class OutputEncryption
{
public:
    // A new random file key for these passwords, every permission granted.
    OutputEncryption(const std::string &userPassword, const std::string &ownerPassword);

    // The encryption dictionary, "<< ... >>".
    const std::string &dictionary() const { return m_dictionary; }

    // out becomes data encrypted as a string or stream of the file: a
    // random initialisation vector, then the data in AES-256-CBC, padded.
    // May be called from several threads at once.
    void encrypt(const char *data, size_t size, std::string &out) const;

    // text, the serialised entries of a dictionary as the writer writes them,
    // with every string in it encrypted (written as hex strings). Names,
    // numbers and references are left as they are.
    std::string encryptStrings(std::string_view text) const;

private:
    std::string m_key;
    std::string m_dictionary;
};

} // namespace PdfSharp::Engine
