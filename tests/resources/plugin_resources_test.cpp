// The resources are read as the host reads them: front to back, every field at
// the offset the layout gives it. The expected bytes are written here in their
// on-disk order (codes reversed, numbers little-endian), not built by the code
// under test.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "resources/plugin_resources.h"

namespace {

using namespace std::string_literals;

// Walks a resource and reports the first offset at which it parts from what is
// expected.
class Cursor {
 public:
  explicit Cursor(const std::vector<uint8_t>& bytes, size_t offset = 0) : bytes_(bytes), offset_(offset) {}

  size_t offset() const { return offset_; }

  // The next bytes must be exactly `raw`; the cursor moves past them either way.
  void Expect(std::string_view raw, const char* what) {
    for (size_t i = 0; i < raw.size(); ++i) {
      const size_t at = offset_ + i;
      if (at >= bytes_.size()) {
        ADD_FAILURE() << what << ": the resource ends at offset " << bytes_.size() << ", expected "
                      << raw.size() << " bytes from offset " << offset_;
        break;
      }
      if (bytes_[at] != uint8_t(raw[i])) {
        ADD_FAILURE() << what << ": first difference at offset " << at << ": expected 0x" << std::hex
                      << unsigned(uint8_t(raw[i])) << ", found 0x" << unsigned(bytes_[at]) << std::dec;
        break;
      }
    }
    offset_ += raw.size();
  }

  uint32_t Read32() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= uint32_t(ByteAt(offset_ + i)) << (8 * i);
    offset_ += 4;
    return value;
  }

  void Skip(size_t count) { offset_ += count; }

 private:
  uint8_t ByteAt(size_t at) const { return at < bytes_.size() ? bytes_[at] : 0; }

  const std::vector<uint8_t>& bytes_;
  size_t offset_;
};

// The enable expression as the host is given it, 398 characters.
const std::string kEnableExpression =
    "TAMBL_IsTargetSection == false &&TAMBL_IsAdjustorSheet == false &&TAMBL_IsTargetVisible == true "
    "&&(TAMBL_TargetProtectFlags == 0 || TAMBL_TargetProtectFlags == 1 || TAMBL_TargetProtectFlags == 4 "
    "|| TAMBL_TargetProtectFlags == 5) &&TAMBL_ImageWidth <= 30000 && TAMBL_ImageHeight <= 30000 &&in "
    "(TAMBL_ImageMode, GrayScaleMode, RGBMode, LabMode, CMYKMode, Gray16Mode, RGB48Mode, Lab48Mode, "
    "CMYK64Mode)";

struct PropertyRow {
  const char* name;
  std::string diskKey;  // the key as it stands on disk, reversed
  size_t offset;        // where the property starts: 10 + the sizes of those before it
  std::string data;     // the data with its padding
};

// Offsets worked out from the lengths: 10, then 16 + 4, 16 + 4, 16 + 16,
// 16 + 60, 16 + 4, 16 + 400, 16 + 12, 16 + 4 and 16 + 32, ending at 690.
const std::vector<PropertyRow>& PropertyRows() {
  static const std::vector<PropertyRow> kRows = {
      {"nabo", "oban", 10, "\x01\x00\x00\x00"s},
      {"kind", "dnik", 30, "ZIL8"s},
      {"name", "eman", 50, "\x0D" "Trellick Auto" "\x00\x00"s},
      {"znam", "manz", 82, "\x3B$$$/KorvidPlugin/PIPLInfo/PluginName/GathrixAuto=Sheetsplit"s},
      {"vers", "srev", 158, "\x00\x00\x01\x00"s},
      {"enbl", "lbne", 178, kEnableExpression + "\x00\x00"s},
      {"8664", "4668", 594, "ENTRYPOINT\x00\x00"s},
      {"mode", "edom", 622, "\x58\x40\x00\x00"s},
      {"hstm", "mtsh", 642,
       "\x00\x00\x00\x00" "Arks" "llun" "\x80\x00" "GathrixAuto0001\x00" "\x00\x00"s},
  };
  return kRows;
}

TEST(PropertyList, HeaderAndChainOfProperties) {
  const std::vector<uint8_t> list = BuildPropertyList();
  EXPECT_EQ(list.size(), 690u);

  Cursor cursor(list);
  cursor.Expect("\x01\x00" "\x00\x00\x00\x00" "\x09\x00\x00\x00"s, "header");
  for (const PropertyRow& row : PropertyRows()) {
    SCOPED_TRACE(row.name);
    const size_t start = cursor.offset();
    EXPECT_EQ(start, row.offset) << "each property starts 16 + data length after the one before";
    cursor.Expect("BMT9", "vendor");
    cursor.Expect(row.diskKey, "key");
    cursor.Expect("\x00\x00\x00\x00"s, "property id");
    const uint32_t length = cursor.Read32();
    EXPECT_EQ(length % 4, 0u);
    EXPECT_EQ(length, row.data.size());
    cursor.Skip(length);
  }
  EXPECT_EQ(cursor.offset(), list.size()) << "the ninth property ends the resource";
}

// "Trellick Auto" takes 14 bytes and two zeros, "ENTRYPOINT" 11 and one zero,
// the expression 399 and one zero, the terminology reference 30 and two zeros.
TEST(PropertyList, DataOfEveryProperty) {
  ASSERT_EQ(kEnableExpression.size(), 398u);
  const std::vector<uint8_t> list = BuildPropertyList();
  for (const PropertyRow& row : PropertyRows()) {
    SCOPED_TRACE(row.name);
    Cursor cursor(list, row.offset + 16);
    cursor.Expect(row.data, "data");
  }
}

// No alignment anywhere: codes and 16-bit fields stand at odd offsets too.
TEST(Terminology, ReadStraightThrough) {
  const std::vector<uint8_t> aete = BuildTerminology();
  EXPECT_EQ(aete.size(), 178u);

  Cursor cursor(aete);
  cursor.Expect("\x01\x00" "\x01" "\x00" "\x00\x00" "\x00\x00" "\x01\x00"s, "header");

  cursor.Expect("\x1F$$$/AETE/Common/Tamblor=Tamblor"s, "suite name");
  cursor.Expect("\x00"s, "suite description");
  cursor.Expect("Arks", "suite code");
  cursor.Expect("\x01\x00" "\x01\x00" "\x01\x00"s, "level, version, event count");

  cursor.Expect("\x2C$$$/KorvidPlugin/GathrixAuto/Name=Sheetsplit"s, "event name");
  cursor.Expect("\x00"s, "event description");
  cursor.Expect("Arks", "event class");
  cursor.Expect("\x6C\x6C\x75\x6E"s, "event code \"null\"");
  cursor.Expect("llun", "reply type");
  cursor.Expect("\x00"s, "reply description");
  cursor.Expect("\x00\x00"s, "reply flags");
  cursor.Expect("RmI#", "direct parameter type");
  cursor.Expect("\x00"s, "direct parameter description");
  cursor.Expect("\x00\xB0"s, "direct parameter flags 0xB000");
  cursor.Expect("\x01\x00"s, "further parameter count");

  cursor.Expect("\x25$$$/AETE/SkerrowAuto/Angle=angle skew"s, "parameter name");
  cursor.Expect("\x6C\x67\x6E\x61"s, "parameter key \"angl\"");
  cursor.Expect("buod", "parameter type");
  cursor.Expect("\x00"s, "parameter description");
  cursor.Expect("\x00\x00"s, "parameter flags");

  cursor.Expect("\x00\x00" "\x00\x00" "\x00\x00"s, "class, comparison and enumeration counts");
  EXPECT_EQ(cursor.offset(), aete.size());

  // The same fields at offsets worked out by hand: 10 + 32 + 1 puts the suite
  // code at 43, so nothing after it is aligned.
  const struct {
    const char* name;
    size_t offset;
    std::string raw;
  } kAnchors[] = {
      {"suite code", 43, "Arks"},
      {"event code", 103, "llun"},
      {"direct parameter flags", 119, "\x00\xB0"s},
      {"parameter key", 161, "lgna"},
      {"last count", 176, "\x00\x00"s},
  };
  for (const auto& anchor : kAnchors) {
    SCOPED_TRACE(anchor.name);
    Cursor(aete, anchor.offset).Expect(anchor.raw, anchor.name);
  }
}

// The host follows "hstm" to the terminology: its class, event and id must be
// the ones the terminology carries.
TEST(Terminology, MatchesTheReferenceInThePropertyList) {
  const std::vector<uint8_t> list = BuildPropertyList();
  const std::vector<uint8_t> aete = BuildTerminology();
  ASSERT_EQ(list.size(), 690u);
  ASSERT_EQ(aete.size(), 178u);
  const size_t reference = 642 + 16;
  const auto bytesAt = [](const std::vector<uint8_t>& bytes, size_t offset, size_t count) {
    return std::vector<uint8_t>(bytes.begin() + ptrdiff_t(offset), bytes.begin() + ptrdiff_t(offset + count));
  };
  EXPECT_EQ(bytesAt(list, reference + 4, 4), bytesAt(aete, 43, 4)) << "class code and suite code";
  EXPECT_EQ(bytesAt(list, reference + 4, 4), bytesAt(aete, 99, 4)) << "class code and event class";
  EXPECT_EQ(bytesAt(list, reference + 8, 4), bytesAt(aete, 103, 4)) << "event codes";
  EXPECT_EQ(list[reference + 12] | list[reference + 13] << 8, kTerminologyResourceID);
  EXPECT_EQ(kTerminologyResourceID, 128);
  EXPECT_EQ(kPropertyListResourceID, 16000);
}

}  // namespace
