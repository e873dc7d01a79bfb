// Loads GathrixAuto.8LI as the host does, with "PLUGIN.dll" beside it, and reads
// back what the host reads before calling it: the two exported routines, the
// property list and terminology (compared byte for byte with the builder's
// bytes) and the version resource. Prints every mismatch; exits 1 on any.
#include <windows.h>

#include <cstdint>
#include <iostream>
#include <sstream>
#include <cstring>
#include <string>
#include <vector>

#include "resources/plugin_resources.h"

namespace {

// The sublanguage sits above the ten bits of the primary language, so US English is 1 << 10 | 9 =
// 1033, or 0x409.
constexpr WORD kUsEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
static_assert(kUsEnglish == 1033, "the language of all three resources");

// Raised only by the Fail constructor; main turns it into the exit code, so a check that reports
// through Fail needs no return value.
int gFailures = 0;

// Streams one line of failure: Fail() << "what" << value;
class Fail {
 public:
  // Counting happens on construction and printing on destruction. A temporary Fail() lives to the
  // end of its statement, so the whole chained message comes out as one line. Copying is deleted
  // because each copy would print the line again when destroyed.
  Fail() { ++gFailures; }
  Fail(const Fail&) = delete;
  Fail& operator=(const Fail&) = delete;
  ~Fail() { std::cout << "FAIL: " << line_.str() << std::endl; }
  template <typename T>
  Fail& operator<<(const T& value) {
    line_ << value;
    return *this;
  }

 private:
  std::ostringstream line_;
};

// Takes unsigned so that a uint8_t argument is widened and printed as a number, where a stream
// would print it as a character. The prefix is literal text and stays lower case: 1033 gives
// 0x409.
std::string Hex(unsigned value) {
  std::ostringstream text;
  text << "0x" << std::uppercase << std::hex << value;
  return text.str();
}

// The resource's bytes, or none when the module does not carry it in US English.
bool ReadResource(HMODULE module, const char* type, WORD id, std::vector<uint8_t>* bytes) {
  // The type may be a name such as "PIPL" or an integer packed by MAKEINTRESOURCEA; both pass
  // through the same pointer parameter.
  HRSRC found = FindResourceExA(module, type, MAKEINTRESOURCEA(id), kUsEnglish);
  if (found == nullptr) return false;
  HGLOBAL loaded = LoadResource(module, found);
  const DWORD size = SizeofResource(module, found);
  const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (data == nullptr) return false;
  const auto* first = static_cast<const uint8_t*>(data);
  // LockResource points into the loaded module, so the bytes are copied and the caller's vector
  // does not depend on the module staying loaded.
  bytes->assign(first, first + size);
  return true;
}

// Reports at most one failure per call. The shared prefix is compared first, so a differing byte
// takes precedence over a differing length. If 10 found bytes match the start of 12 expected ones,
// the difference is reported at offset 10.
void CompareBytes(const char* what, const std::vector<uint8_t>& found, const std::vector<uint8_t>& expected) {
  const size_t common = found.size() < expected.size() ? found.size() : expected.size();
  for (size_t i = 0; i < common; ++i) {
    if (found[i] != expected[i]) {
      Fail() << what << ": first difference at offset " << i << ": expected " << Hex(expected[i]) << ", found "
             << Hex(found[i]);
      return;
    }
  }
  if (found.size() != expected.size())
    Fail() << what << ": " << found.size() << " bytes, expected " << expected.size()
           << " (first difference at offset " << common << ")";
}

// The type is streamed into the messages as text, so it must be a string name here, not an integer
// packed into a pointer.
void CheckHostResource(HMODULE module, const char* type, WORD id, const std::vector<uint8_t>& expected) {
  std::vector<uint8_t> found;
  if (!ReadResource(module, type, id, &found)) {
    Fail() << type << " " << id << " in language 1033: not found";
    return;
  }
  CompareBytes(type, found, expected);
}

// One node of a version resource: length, value length, type, key, value and
// children, each part aligned to four bytes from the start of the resource.
struct VersionNode {
  std::wstring key;
  // Points into the vector the node was read from, so that vector must outlive the node and must
  // not be resized meanwhile.
  const uint8_t* value = nullptr;
  size_t valueBytes = 0;
  // Both this and end are offsets from the start of the resource, not from the node.
  size_t childrenBegin = 0;
  size_t end = 0;
};

// Rounds up to a multiple of four: 38 becomes 40, and 40 stays 40.
size_t Align4(size_t offset) { return (offset + 3) & ~size_t(3); }

bool ReadVersionNode(const std::vector<uint8_t>& data, size_t offset, VersionNode* node) {
  if (offset + 6 > data.size()) return false;
  // Little-endian: bytes BD 04 give 0x04BD. It reads two bytes without a check, so the bounds must
  // be established before each call.
  const auto word = [&](size_t at) { return uint16_t(data[at] | data[at + 1] << 8); };
  const size_t length = word(offset);
  const size_t valueLength = word(offset + 2);
  const bool isText = word(offset + 4) == 1;
  // The minimum of 6 covers the header and also guarantees that end lies beyond offset, which
  // keeps the loop in ChildrenOf moving forward.
  if (length < 6 || offset + length > data.size()) return false;
  node->end = offset + length;
  node->key.clear();
  size_t at = offset + 6;
  for (; at + 1 < node->end && word(at) != 0; at += 2) node->key.push_back(wchar_t(word(at)));
  // Steps over the key's terminator, then the padding. For a root at 0 with the 15-character key
  // VS_VERSION_INFO, at is 36 after the loop, 38 past the terminator and 40 once aligned.
  at = Align4(at + 2);
  // A text value counts in characters, a binary one in bytes.
  node->valueBytes = isText ? valueLength * 2 : valueLength;
  node->value = at <= node->end ? data.data() + at : nullptr;
  if (node->value == nullptr || at + node->valueBytes > node->end) return false;
  // For a node without children this reaches or passes end, and ChildrenOf then returns an empty
  // list.
  node->childrenBegin = Align4(at + node->valueBytes);
  return true;
}

// Walks the siblings by their own lengths. After a malformed node there is no reliable length to
// find the next one, so the walk stops, and the children read so far are still returned.
std::vector<VersionNode> ChildrenOf(const std::vector<uint8_t>& data, const VersionNode& parent) {
  std::vector<VersionNode> children;
  for (size_t at = parent.childrenBegin; at < parent.end;) {
    VersionNode child;
    if (!ReadVersionNode(data, at, &child)) {
      Fail() << "version resource: malformed node at offset " << at;
      break;
    }
    children.push_back(child);
    // A node's length leaves out the padding before its next sibling: a child ending at 94 is
    // followed by one at 96.
    at = Align4(child.end);
  }
  return children;
}

// Used for messages only; comparisons are made on the wide text.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

std::wstring TextValue(const VersionNode& node) {
  std::wstring text;
  for (size_t i = 0; i + 1 < node.valueBytes; i += 2) {
    const wchar_t c = wchar_t(node.value[i] | node.value[i + 1] << 8);
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

void CheckFixedVersion(const VersionNode& root) {
  // The size must match exactly before the copy below, which reads a whole VS_FIXEDFILEINFO from
  // the value.
  if (root.valueBytes != sizeof(VS_FIXEDFILEINFO)) {
    Fail() << "version resource: fixed part of " << root.valueBytes << " bytes";
    return;
  }
  VS_FIXEDFILEINFO fixed;
  std::memcpy(&fixed, root.value, sizeof fixed);
  const struct {
    const char* name;
    DWORD found;
    DWORD expected;
  } kFields[] = {
      {"signature", fixed.dwSignature, 0xFEEF04BD},
      {"file version, high", fixed.dwFileVersionMS, 0x00010000},
      {"file version, low", fixed.dwFileVersionLS, 0},
      {"product version, high", fixed.dwProductVersionMS, 0x00010000},
      {"product version, low", fixed.dwProductVersionLS, 0},
      {"flags mask", fixed.dwFileFlagsMask, 0x3F},
      {"flags", fixed.dwFileFlags, 0},
      {"operating system", fixed.dwFileOS, 4},
      {"file type", fixed.dwFileType, 2},
      {"subtype", fixed.dwFileSubtype, 0},
      {"date, high", fixed.dwFileDateMS, 0},
      {"date, low", fixed.dwFileDateLS, 0},
  };
  for (const auto& field : kFields)
    if (field.found != field.expected)
      Fail() << "version resource, " << field.name << ": " << Hex(field.found) << ", expected " << Hex(field.expected);
}

void CheckStringTable(const std::vector<uint8_t>& data, const VersionNode& stringFileInfo) {
  const std::vector<VersionNode> tables = ChildrenOf(data, stringFileInfo);
  // The key is the language and code page in hexadecimal: 0409 is 1033 and 04B0 is 1200, the pair
  // CheckTranslation expects.
  if (tables.size() != 1 || tables[0].key != L"040904B0") {
    Fail() << "version resource: expected the one string table \"040904B0\"";
    return;
  }
  // The eight standard keys in their usual order; only some values are fixed.
  const struct {
    const wchar_t* key;
    // Null means that the text is free but must not be empty.
    const wchar_t* value;
  } kStrings[] = {
      {L"CompanyName", nullptr},           {L"FileDescription", L"Sheetsplit"},
      {L"FileVersion", L"1.0.0.0"},        {L"InternalName", nullptr},
      {L"LegalCopyright", nullptr},        {L"OriginalFilename", L"GathrixAuto.8LI"},
      {L"ProductName", L"Sheetsplit"},     {L"ProductVersion", L"1.0.0.0"},
  };
  const std::vector<VersionNode> strings = ChildrenOf(data, tables[0]);
  if (strings.size() != 8) Fail() << "version resource: " << strings.size() << " strings, expected 8";
  // Runs even when the count is wrong, within both lists. Strings are matched by position, so one
  // missing entry also makes the later ones fail.
  for (size_t i = 0; i < strings.size() && i < 8; ++i) {
    if (strings[i].key != kStrings[i].key) {
      Fail() << "version resource: string " << i << " is \"" << Narrow(strings[i].key) << "\", expected \""
             << Narrow(kStrings[i].key) << "\"";
      continue;
    }
    const std::wstring value = TextValue(strings[i]);
    if (value.empty() || (kStrings[i].value != nullptr && value != kStrings[i].value))
      Fail() << "version resource: " << Narrow(strings[i].key) << " is \"" << Narrow(value) << "\"";
  }
}

void CheckTranslation(const std::vector<uint8_t>& data, const VersionNode& varFileInfo) {
  const std::vector<VersionNode> vars = ChildrenOf(data, varFileInfo);
  if (vars.size() != 1 || vars[0].key != L"Translation" || vars[0].valueBytes != 4) {
    Fail() << "version resource: expected one Translation of two 16-bit values";
    return;
  }
  // Bytes 09 04 B0 04 decode to language 0x0409 and code page 1200. The size check above makes all
  // four readable.
  const unsigned language = vars[0].value[0] | vars[0].value[1] << 8;
  const unsigned codePage = vars[0].value[2] | vars[0].value[3] << 8;
  if (language != 0x0409 || codePage != 1200)
    Fail() << "version resource: translation " << Hex(language) << ", " << codePage << "; expected 0x409, 1200";
}

void CheckVersionResource(HMODULE module) {
  std::vector<uint8_t> data;
  // Version resources have the integer type 16, so this calls ReadResource directly and does not
  // go through CheckHostResource.
  if (!ReadResource(module, MAKEINTRESOURCEA(16), 1, &data)) {
    Fail() << "version resource 1 in language 1033: not found";
    return;
  }
  VersionNode root;
  if (!ReadVersionNode(data, 0, &root) || root.key != L"VS_VERSION_INFO") {
    Fail() << "version resource: no VS_VERSION_INFO at its start";
    return;
  }
  CheckFixedVersion(root);
  const std::vector<VersionNode> blocks = ChildrenOf(data, root);
  // The order matters because the two blocks are handed on by position below.
  if (blocks.size() != 2 || blocks[0].key != L"StringFileInfo" || blocks[1].key != L"VarFileInfo") {
    Fail() << "version resource: expected StringFileInfo, then VarFileInfo";
    return;
  }
  CheckStringTable(data, blocks[0]);
  CheckTranslation(data, blocks[1]);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cout << "usage: gathrix_resource_check MODULE" << std::endl;
    // A usage error exits with 2, which keeps it apart from the 1 of a failed check.
    return 2;
  }
  // Windows looks for the module's own imports beside it only when it is named
  // by a full path.
  char fullPath[MAX_PATH];
  const DWORD length = GetFullPathNameA(argv[1], MAX_PATH, fullPath, nullptr);
  // When the buffer is too small the call returns the size it needs, so a result of MAX_PATH or
  // more means fullPath holds no usable path.
  if (length == 0 || length >= MAX_PATH) {
    std::cout << "FAIL: cannot resolve " << argv[1] << std::endl;
    return 1;
  }
  // This is a full load, not a mapping as data, so an import that cannot be resolved makes it fail
  // here.
  HMODULE module = LoadLibraryExA(fullPath, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    std::cout << "FAIL: cannot load " << fullPath << ": error " << GetLastError() << std::endl;
    return 1;
  }

  // The routines are only looked up, never called.
  for (const char* routine : {"ENTRYPOINT", "ENTRYPOINT3"})
    if (GetProcAddress(module, routine) == nullptr) Fail() << routine << " is not exported";
  CheckHostResource(module, "PIPL", kPropertyListResourceID, BuildPropertyList());
  CheckHostResource(module, "AETE", kTerminologyResourceID, BuildTerminology());
  CheckVersionResource(module);

  // Comes after all checks, since they read through the module handle.
  FreeLibrary(module);
  if (gFailures == 0) std::cout << "GathrixAuto.8LI: resources and exports as expected" << std::endl;
  return gFailures == 0 ? 0 : 1;
}
