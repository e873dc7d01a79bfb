#include "resources/plugin_resources.h"

#include <cstddef>
#include <string_view>
#include <utility>

namespace {

// The codes and strings the host matches on, spelled as the host spells them.
constexpr char kVendor[] = "9TMB";
constexpr char kKindAutomation[] = "8LIZ";
constexpr char kSuiteCode[] = "skrA";
constexpr char kEventCode[] = "null";
constexpr char kReplyType[] = "null";
constexpr char kDirectParameterType[] = "#ImR";
constexpr char kAngleKey[] = "angl";
constexpr char kAngleType[] = "doub";

constexpr std::string_view kInternalName = "Trellick Auto";
constexpr std::string_view kDisplayName = "$$$/KorvidPlugin/PIPLInfo/PluginName/GathrixAuto=Sheetsplit";
constexpr std::string_view kEntryRoutine = "ENTRYPOINT";
constexpr std::string_view kScope = "GathrixAuto0001";
constexpr std::string_view kSuiteName = "$$$/AETE/Common/Tamblor=Tamblor";
constexpr std::string_view kEventName = "$$$/KorvidPlugin/GathrixAuto/Name=Sheetsplit";
constexpr std::string_view kAngleName = "$$$/AETE/SkerrowAuto/Angle=angle skew";

// The host evaluates this to decide whether the command is enabled. It is
// stored to the byte, the missing blanks after some "&&" included.
constexpr std::string_view kEnableExpression =
    "TAMBL_IsTargetSection == false &&"
    "TAMBL_IsAdjustorSheet == false &&"
    "TAMBL_IsTargetVisible == true &&"
    "(TAMBL_TargetProtectFlags == 0 || TAMBL_TargetProtectFlags == 1 || "
    "TAMBL_TargetProtectFlags == 4 || TAMBL_TargetProtectFlags == 5) &&"
    "TAMBL_ImageWidth <= 30000 && TAMBL_ImageHeight <= 30000 &&"
    "in (TAMBL_ImageMode, GrayScaleMode, RGBMode, LabMode, CMYKMode, "
    "Gray16Mode, RGB48Mode, Lab48Mode, CMYK64Mode)";
static_assert(kEnableExpression.size() == 398, "the host's expression, to the character");

// Versions read as 16.16: 1.0.
constexpr uint32_t kPluginVersion = 0x00010000u;
// The host's own values, given to it by value only.
constexpr uint32_t kNabo = 1;
constexpr uint8_t kModeBytes[] = {0x58, 0x40, 0x00, 0x00};
constexpr uint16_t kDirectParameterFlags = 0xB000;

class ByteWriter {
 public:
  void Put8(uint8_t value) { bytes_.push_back(value); }
  void Put16(uint16_t value) {
    Put8(uint8_t(value));
    Put8(uint8_t(value >> 8));
  }
  void Put32(uint32_t value) {
    Put16(uint16_t(value));
    Put16(uint16_t(value >> 16));
  }
  // A code is a 32-bit value like any other, so its first letter lands last.
  void PutCode(const char (&code)[5]) {
    Put32(uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 |
          uint32_t(uint8_t(code[2])) << 8 | uint32_t(uint8_t(code[3])));
  }
  void PutBytes(const uint8_t* data, size_t size) { bytes_.insert(bytes_.end(), data, data + size); }
  void PutChars(std::string_view text) { bytes_.insert(bytes_.end(), text.begin(), text.end()); }
  // One length byte, no terminator; every string here is far below 256.
  void PutPascal(std::string_view text) {
    Put8(uint8_t(text.size()));
    PutChars(text);
  }
  void PutCString(std::string_view text) {
    PutChars(text);
    Put8(0);
  }
  void PadTo4() {
    while (bytes_.size() % 4 != 0) Put8(0);
  }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  std::vector<uint8_t> Take() { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
};

// Vendor, key, id 0, padded length, then the data and its padding.
void PutProperty(ByteWriter& list, const char (&key)[5], ByteWriter data) {
  data.PadTo4();
  list.PutCode(kVendor);
  list.PutCode(key);
  list.Put32(0);
  list.Put32(uint32_t(data.Bytes().size()));
  list.PutBytes(data.Bytes().data(), data.Bytes().size());
}

ByteWriter Value32(uint32_t value) {
  ByteWriter data;
  data.Put32(value);
  return data;
}

ByteWriter Code(const char (&code)[5]) {
  ByteWriter data;
  data.PutCode(code);
  return data;
}

ByteWriter Pascal(std::string_view text) {
  ByteWriter data;
  data.PutPascal(text);
  return data;
}

ByteWriter CString(std::string_view text) {
  ByteWriter data;
  data.PutCString(text);
  return data;
}

ByteWriter Mode() {
  ByteWriter data;
  data.PutBytes(kModeBytes, sizeof kModeBytes);
  return data;
}

// Where the host finds the command's scripting event: the class and event
// codes and resource id here are the ones the terminology resource carries.
ByteWriter TerminologyReference() {
  ByteWriter data;
  data.Put32(0);
  data.PutCode(kSuiteCode);
  data.PutCode(kEventCode);
  data.Put16(kTerminologyResourceID);
  data.PutCString(kScope);
  return data;
}

}  // namespace

std::vector<uint8_t> BuildPropertyList() {
  ByteWriter list;
  list.Put16(1);
  list.Put32(0);
  list.Put32(9);
  PutProperty(list, "nabo", Value32(kNabo));
  PutProperty(list, "kind", Code(kKindAutomation));
  PutProperty(list, "name", Pascal(kInternalName));
  PutProperty(list, "znam", Pascal(kDisplayName));
  PutProperty(list, "vers", Value32(kPluginVersion));
  PutProperty(list, "enbl", CString(kEnableExpression));
  PutProperty(list, "8664", CString(kEntryRoutine));
  PutProperty(list, "mode", Mode());
  PutProperty(list, "hstm", TerminologyReference());
  return list.Take();
}

std::vector<uint8_t> BuildTerminology() {
  ByteWriter aete;
  // Header: format 1, version 1.0, language 0, script 0, one suite.
  aete.Put16(1);
  aete.Put8(1);
  aete.Put8(0);
  aete.Put16(0);
  aete.Put16(0);
  aete.Put16(1);

  // The suite: name, empty description, code, level 1, version 1, one event.
  aete.PutPascal(kSuiteName);
  aete.PutPascal("");
  aete.PutCode(kSuiteCode);
  aete.Put16(1);
  aete.Put16(1);
  aete.Put16(1);

  // The event, its reply and its direct parameter, then one further parameter.
  aete.PutPascal(kEventName);
  aete.PutPascal("");
  aete.PutCode(kSuiteCode);
  aete.PutCode(kEventCode);
  aete.PutCode(kReplyType);
  aete.PutPascal("");
  aete.Put16(0);
  aete.PutCode(kDirectParameterType);
  aete.PutPascal("");
  aete.Put16(kDirectParameterFlags);
  aete.Put16(1);

  aete.PutPascal(kAngleName);
  aete.PutCode(kAngleKey);
  aete.PutCode(kAngleType);
  aete.PutPascal("");
  aete.Put16(0);

  // No classes, comparison operators or enumerations.
  aete.Put16(0);
  aete.Put16(0);
  aete.Put16(0);
  return aete.Take();
}
