#include "tools/assess/document_shape.h"

#include <cstring>
#include <string_view>

#include "profile/device_rows.h"
#include "tools/assess/attestation.h"
#include "unique/storage_rows.h"
#include "unique/unique_rows.h"

namespace quillmar {
namespace {

// The companion results that are checks: one "1", "0" or "-1" per name the
// library passed, and the evidence texts.
constexpr const char* kCheckRows[] = {"isHaveHook", "xposedInfo",   "emulator",
                                      "debug",      "checkVirtual", "dpSerial"};

bool isCheckRow(const char* key) {
  for (const char* check : kCheckRows) {
    if (std::strcmp(check, key) == 0) return true;
  }
  return false;
}

Shape textShape(std::size_t minLength = 0, std::size_t maxLength = 0) {
  Shape shape;
  shape.minLength = minLength;
  shape.maxLength = maxLength;
  return shape;
}

template <std::size_t N>
std::vector<std::string> namesOf(const std::array<const char*, N>& texts) {
  std::vector<std::string> names;
  for (const char* text : texts) {
    if (text != nullptr) names.emplace_back(text);
  }
  return names;
}

// The shape of what a Java method returns, from its signature.
Shape returnedShape(const char* signature) {
  const std::string_view result = std::strchr(signature, ')') + 1;
  if (result == "Lorg/json/JSONArray;") return formShape(ShapeForm::kTextArray);
  if (result == "Lorg/json/JSONObject;") return formShape(ShapeForm::kAnyObject);
  return textShape();
}

Shape companionDeviceShape(const DeviceRow& row) {
  Shape shape = returnedShape(row.signature);
  if (shape.form == ShapeForm::kAnyObject) {
    shape.names = namesOf(row.texts);
    if (isCheckRow(row.key)) {
      shape.form = ShapeForm::kCheckObject;
    } else {
      shape.form = shape.names.empty() ? ShapeForm::kTextMap : ShapeForm::kNamedTexts;
    }
  }
  shape.placeholder = true;
  return shape;
}

Shape deviceRowShape(const DeviceRow& row) {
  switch (row.source) {
    case DeviceSource::kSystemProperty:
      return textShape(0, kPropertyValueLimit);
    case DeviceSource::kVersionCode:
    case DeviceSource::kBatteryPercent:
    case DeviceSource::kBatteryExtra:
    case DeviceSource::kDisplayMetric:
      return formShape(ShapeForm::kDecimal);
    case DeviceSource::kConstant: {
      Shape shape = formShape(ShapeForm::kConstant);
      shape.constant = row.name;
      return shape;
    }
    case DeviceSource::kCompanion:
      return companionDeviceShape(row);
    case DeviceSource::kAppLabel:
    case DeviceSource::kPackageName:
    case DeviceSource::kVersionName:
    case DeviceSource::kLocaleText:
    case DeviceSource::kIdentityEntry:
      break;
  }
  return textShape();
}

Shape deviceShape() {
  Shape shape = formShape(ShapeForm::kObject);
  shape.openMembers = true;  // the entries of getMobMap()
  for (const DeviceRow& row : kDeviceRows) {
    shape.members.push_back({row.key, true, deviceRowShape(row)});
  }
  return shape;
}

Shape buildPropertiesShape() {
  Shape shape = formShape(ShapeForm::kObject);
  for (const BuildPropertyRow& row : kBuildPropertyRows) {
    const bool property = row.source == PropertySource::kProperty;
    shape.members.push_back({row.key, false, textShape(1, property ? kPropertyValueLimit : 0)});
  }
  return shape;
}

Shape storageTimesShape() {
  Shape shape = formShape(ShapeForm::kObject);
  for (const StorageDirectory& directory : kStorageDirectories) {
    shape.members.push_back({directory.key, false, formShape(ShapeForm::kTime)});
  }
  return shape;
}

Shape parentProcessShape() {
  Shape shape = formShape(ShapeForm::kObject);
  Shape id = formShape(ShapeForm::kDecimal);
  shape.members = {
      {"z_version", false, textShape(1)}, {"id", true, id}, {"name", false, textShape(1)}};
  return shape;
}

Shape uniqueRowShape(const UniqueRow& row) {
  switch (row.source) {
    case UniqueSource::kBuildProperties:
      return buildPropertiesShape();
    case UniqueSource::kStorageTimes:
      return storageTimesShape();
    case UniqueSource::kAppDataListing: {
      Shape shape = formShape(ShapeForm::kEnum);
      shape.names = {"0", "1", "2"};
      return shape;
    }
    case UniqueSource::kParentProcess:
      return parentProcessShape();
    case UniqueSource::kFrequencyRange:
      return formShape(ShapeForm::kRange);
    case UniqueSource::kCompanion:
      // Written whatever it holds: an empty string or array too.
      return returnedShape(row.signature);
    case UniqueSource::kFilesDirPath:
      return textShape();
    case UniqueSource::kFile:
    case UniqueSource::kFileOrCommand:
    case UniqueSource::kCommands:
    case UniqueSource::kKernelVersion:
    case UniqueSource::kFirstCardId:
    case UniqueSource::kFirstFileText:
      break;
  }
  return textShape(1);
}

Shape uniqueShape() {
  Shape shape = formShape(ShapeForm::kObject);
  shape.placeholder = true;
  for (const UniqueRow& row : kUniqueRows) {
    shape.members.push_back({row.key, false, uniqueRowShape(row)});
  }
  return shape;
}

// The module's key attestation: the certificate chain, leaf first, or why
// there is none.
Shape attestationShape() {
  Shape chain = formShape(ShapeForm::kBase64Array);
  chain.minLength = 4;
  chain.maxLength = (kMaxCertificateBytes + 2) / 3 * 4;
  chain.maxItems = kMaxChainCertificates;
  Shape error = formShape(ShapeForm::kEnum);
  error.names = {"unsupported", "timeout", "failed"};
  Shape withChain = formShape(ShapeForm::kObject);
  withChain.members = {{"chain", true, chain}};
  Shape withError = formShape(ShapeForm::kObject);
  withError.members = {{"error", true, error}};
  Shape shape = formShape(ShapeForm::kOneOf);
  shape.alternatives = {withChain, withError};
  return shape;
}

Shape makeBaseShape() {
  Shape shape = formShape(ShapeForm::kObject);
  shape.openMembers = true;  // the app's own entries and those of getMobDeviceMap()
  shape.members = {{"device", true, deviceShape()},
                   {"unique", true, uniqueShape()},
                   {"attestation", false, attestationShape()}};
  return shape;
}

}  // namespace

Shape formShape(ShapeForm form) {
  Shape shape;
  shape.form = form;
  return shape;
}

const Shape& baseShape() {
  static const Shape kShape = makeBaseShape();
  return kShape;
}

}  // namespace quillmar
