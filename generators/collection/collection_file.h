#pragma once
// The two text files the collection tool works with: the hand-written core (one bene a line,
// family|name|text) and the library file the product embeds as its built-in collection.

#include <string>
#include <string_view>
#include <vector>

namespace zarno::collection {

// One bene of the collection, hand-written or grown.
struct CollectionBene {
  std::string family;  // the family it was written in or descends from; empty when unknown
  std::string name;
  std::string text;
};

// Reads the core file: lines "family|name|bene", '#' starts a comment line, blank lines are
// skipped. False with a message naming the line when a line has not three fields.
bool readCoreFile(const std::string& path, std::vector<CollectionBene>& out, std::string& error);

// The library file text: "version=34", then each record's lines with CR LF line ends. The
// creation dates count up one second per record from a fixed moment, so every run writes the
// same bytes and sorting by date keeps the file's order.
std::string libraryFileText(const std::vector<CollectionBene>& benes);

// Reads the name and bene of every record closed by "end" in a library file text; the family
// stays empty. Lines may end in LF or CR LF.
std::vector<CollectionBene> readLibraryFileText(std::string_view text);

bool readWholeFile(const std::string& path, std::string& out);
bool writeWholeFile(const std::string& path, std::string_view bytes);

}  // namespace zarno::collection
