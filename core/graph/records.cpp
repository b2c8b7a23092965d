/*
 * Decodes Microsoft Graph response bodies into Graph records through one schema per record type,
 * then derives the application's file, item and drive records from them. Each absent field in
 * those records gets a fallback value. The application records are written as JSON objects with a
 * fixed key order. Each schema maps a JSON key to a member, and the decode_* functions only name
 * the record type for json::decode. make_file has a const overload and an rvalue overload that
 * share build_file, which moves strings out of an rvalue item only after every by-reference read
 * of that item is done.
 */
#include "graph/records.hpp"

#include <utility>

#include "json/decode.hpp"

namespace dupewise::graph {

// Schemas of Graph's records, each before the records that nest it.

static const json::Schema& json_schema(json::Tag<GraphUser>) {
  // The fields and the schema are static constexpr locals, built at compile time, so the returned
  // reference stays valid for the whole program.
  static constexpr json::Field fields[] = {
      json::field<&GraphUser::displayName>("displayName"),
      json::field<&GraphUser::mail>("mail"),
      json::field<&GraphUser::userPrincipalName>("userPrincipalName"),
  };
  static constexpr json::Schema schema{"GraphUser", fields};
  return schema;
}

static const json::Schema& json_schema(json::Tag<GraphQuota>) {
  static constexpr json::Field fields[] = {
      json::field<&GraphQuota::total>("total"),
      json::field<&GraphQuota::used>("used"),
      json::field<&GraphQuota::remaining>("remaining"),
  };
  static constexpr json::Schema schema{"GraphQuota", fields};
  return schema;
}

static const json::Schema& json_schema(json::Tag<GraphDrive>) {
  static constexpr json::Field fields[] = {
      json::field<&GraphDrive::driveType>("driveType"),
      json::field<&GraphDrive::quota>("quota"),
      json::field<&GraphDrive::id>("id"),
      json::field<&GraphDrive::webUrl>("webUrl"),
  };
  static constexpr json::Schema schema{"GraphDrive", fields};
  return schema;
}

static const json::Schema& json_schema(json::Tag<GraphHashes>) {
  static constexpr json::Field fields[] = {
      json::field<&GraphHashes::sha1Hash>("sha1Hash"),
      json::field<&GraphHashes::quickXorHash>("quickXorHash"),
      json::field<&GraphHashes::sha256Hash>("sha256Hash"),
  };
  static constexpr json::Schema schema{"GraphHashes", fields};
  return schema;
}

static const json::Schema& json_schema(json::Tag<GraphFolder>) {
  static constexpr json::Field fields[] = {
      json::field<&GraphFolder::childCount>("childCount"),
  };
  static constexpr json::Schema schema{"GraphFolder", fields};
  return schema;
}

static const json::Schema& json_schema(json::Tag<GraphFile>) {
  static constexpr json::Field fields[] = {
      json::field<&GraphFile::mimeType>("mimeType"),
      json::field<&GraphFile::hashes>("hashes"),
  };
  static constexpr json::Schema schema{"GraphFile", fields};
  return schema;
}

static const json::Schema& json_schema(json::Tag<GraphParentReference>) {
  static constexpr json::Field fields[] = {
      json::field<&GraphParentReference::path>("path"),
      json::field<&GraphParentReference::id>("id"),
      json::field<&GraphParentReference::driveId>("driveId"),
  };
  static constexpr json::Schema schema{"GraphParentReference", fields};
  return schema;
}

static const json::Schema& json_schema(json::Tag<GraphDeleted>) {
  static constexpr json::Field fields[] = {
      json::field<&GraphDeleted::state>("state"),
  };
  static constexpr json::Schema schema{"GraphDeleted", fields};
  return schema;
}

static const json::Schema& json_schema(json::Tag<GraphRoot>) {
  // GraphRoot lists no fields, so any object under "root" decodes to a present but empty facet,
  // and its keys are skipped.
  static constexpr json::Schema schema{"GraphRoot", std::span<const json::Field>{}};
  return schema;
}

static const json::Schema& json_schema(json::Tag<GraphPackage>) {
  static constexpr json::Field fields[] = {
      json::field<&GraphPackage::type>("type"),
  };
  static constexpr json::Schema schema{"GraphPackage", fields};
  return schema;
}

static const json::Schema& json_schema(json::Tag<GraphRemoteItem>) {
  static constexpr json::Field fields[] = {
      json::field<&GraphRemoteItem::id>("id"),
  };
  static constexpr json::Schema schema{"GraphRemoteItem", fields};
  return schema;
}

static const json::Schema& json_schema(json::Tag<GraphDriveItem>) {
  // The key strings are Graph's JSON keys, not the member names: downloadUrl is read from the
  // annotated "@microsoft.graph.downloadUrl". The same GraphHashes record is accepted both at item
  // level and under "file".
  static constexpr json::Field fields[] = {
      json::field<&GraphDriveItem::id>("id"),
      json::field<&GraphDriveItem::name>("name"),
      json::field<&GraphDriveItem::size>("size"),
      json::field<&GraphDriveItem::folder>("folder"),
      json::field<&GraphDriveItem::file>("file"),
      json::field<&GraphDriveItem::parentReference>("parentReference"),
      json::field<&GraphDriveItem::lastModifiedDateTime>("lastModifiedDateTime"),
      json::field<&GraphDriveItem::downloadUrl>("@microsoft.graph.downloadUrl"),
      json::field<&GraphDriveItem::hashes>("hashes"),
      json::field<&GraphDriveItem::deleted>("deleted"),
      json::field<&GraphDriveItem::package>("package"),
      json::field<&GraphDriveItem::root>("root"),
      json::field<&GraphDriveItem::remoteItem>("remoteItem"),
      json::field<&GraphDriveItem::eTag>("eTag"),
      json::field<&GraphDriveItem::cTag>("cTag"),
  };
  static constexpr json::Schema schema{"GraphDriveItem", fields};
  return schema;
}

static const json::Schema& json_schema(json::Tag<GraphDriveItemCollection>) {
  // "value", "@odata.nextLink" and "@odata.deltaLink" are the paging keys; a page normally carries
  // at most one of the two links.
  static constexpr json::Field fields[] = {
      json::field<&GraphDriveItemCollection::value>("value"),
      json::field<&GraphDriveItemCollection::nextLink>("@odata.nextLink"),
      json::field<&GraphDriveItemCollection::deltaLink>("@odata.deltaLink"),
  };
  static constexpr json::Schema schema{"GraphDriveItemCollection", fields};
  return schema;
}

Result<GraphUser> decode_user(std::string_view body) { return json::decode<GraphUser>(body); }
Result<GraphDrive> decode_drive(std::string_view body) { return json::decode<GraphDrive>(body); }
Result<GraphDriveItem> decode_drive_item(std::string_view body) { return json::decode<GraphDriveItem>(body); }
Result<GraphDriveItemCollection> decode_drive_item_collection(std::string_view body) {
  return json::decode<GraphDriveItemCollection>(body);
}

namespace {

// The MIME type used when an item has no file facet or that facet has no mimeType.
constexpr std::string_view kOctetStream = "application/octet-stream";

// Takes a string out of an optional: moved from an rvalue record, copied from an lvalue one.
template <class Item>
std::string take(Item&& item, std::optional<std::string> GraphDriveItem::*member) {
  // text refers to the optional inside the item. An absent member yields an empty string rather
  // than failing.
  auto& text = item.*member;
  if (!text) return {};
  // Item is deduced as a plain type for an rvalue argument, so Item&& is an rvalue reference only
  // then, and only then is the string moved.
  if constexpr (std::is_rvalue_reference_v<Item&&>) {
    return std::move(*text);
  } else {
    return *text;
  }
}

// Unlike take, this keeps absence, so an absent member stays std::nullopt instead of becoming "".
template <class Item>
std::optional<std::string> take_optional(Item&& item, std::optional<std::string> GraphDriveItem::*member) {
  if constexpr (std::is_rvalue_reference_v<Item&&>) {
    return std::move(item.*member);
  } else {
    return item.*member;
  }
}

// Joins the parent path and name with one slash. For example, parent "/drive/root:/Docs" and name
// "a.txt" give "/drive/root:/Docs/a.txt". With no parent path, as in the delta feed, the result is
// "/a.txt", and with neither the result is "/".
std::string item_path(const GraphDriveItem& item) {
  std::string path;
  const std::string* parent =
      item.parentReference && item.parentReference->path ? &*item.parentReference->path : nullptr;
  const std::size_t name_size = item.name ? item.name->size() : 0;
  path.reserve((parent ? parent->size() : 0) + 1 + name_size);
  if (parent) path += *parent;
  path += '/';
  if (item.name) path += *item.name;
  return path;
}

// A file's hash record: the item's own `hashes` when present, else `file.hashes`.
const GraphHashes* hash_record(const GraphDriveItem& item) {
  // The item-level hashes win; file.hashes is used only when the item has none of its own.
  if (item.hashes) return &*item.hashes;
  if (item.file && item.file->hashes) return &*item.file->hashes;
  return nullptr;
}

// The content hash of a file, from its hash record: quickXorHash, which Graph gives on every kind
// of drive, else sha1Hash, else sha256Hash.
const std::optional<std::string>* file_hash(const GraphHashes& hashes) {
  // For example, if quickXorHash is absent and sha1Hash is present, the SHA-1 becomes the file's
  // hash.
  if (hashes.quickXorHash) return &hashes.quickXorHash;
  if (hashes.sha1Hash) return &hashes.sha1Hash;
  if (hashes.sha256Hash) return &hashes.sha256Hash;
  return nullptr;
}

template <class Item>
OneDriveFile build_file(Item&& item) {
  OneDriveFile file;
  // The path, MIME type and hashes must be read before any take call, because an rvalue item loses
  // id, name and the other strings as they are taken. Moving this after the name is taken would
  // build the path from an emptied name.
  file.path = item_path(item);
  // An absent size counts as 0.
  file.size = item.size.value_or(0);
  if (item.file && item.file->mimeType) {
    file.mime_type = *item.file->mimeType;
  } else {
    file.mime_type = kOctetStream;
  }
  if (const GraphHashes* hashes = hash_record(item)) {
    // sha1_hash and sha256_hash are copied even when one of them was also picked as hash, so a
    // file with only SHA-1 has the same text in both.
    if (const std::optional<std::string>* hash = file_hash(*hashes)) file.hash = *hash;
    file.sha1_hash = hashes->sha1Hash;
    file.sha256_hash = hashes->sha256Hash;
  }
  // Forwarding the same item several times is sound here because each call moves out one distinct
  // member, leaving the members later calls read untouched.
  file.id = take(std::forward<Item>(item), &GraphDriveItem::id);
  file.name = take(std::forward<Item>(item), &GraphDriveItem::name);
  file.last_modified = take(std::forward<Item>(item), &GraphDriveItem::lastModifiedDateTime);
  file.download_url = take_optional(std::forward<Item>(item), &GraphDriveItem::downloadUrl);
  file.etag = take_optional(std::forward<Item>(item), &GraphDriveItem::eTag);
  file.ctag = take_optional(std::forward<Item>(item), &GraphDriveItem::cTag);
  return file;
}

}  // namespace

OneDriveFile make_file(const GraphDriveItem& item) { return build_file(item); }
// The rvalue overload lets a caller that no longer needs the decoded item hand over its strings
// instead of copying them.
OneDriveFile make_file(GraphDriveItem&& item) { return build_file(std::move(item)); }

// Copies every field and leaves item unchanged; absent strings become empty and an absent size
// becomes 0.
OneDriveItem make_item(const GraphDriveItem& item) {
  OneDriveItem out;
  out.id = item.id.value_or(std::string());
  out.name = item.name.value_or(std::string());
  out.size = item.size.value_or(0);
  out.is_folder = item.folder.has_value();
  // child_count is 0 for non-folders and for folders whose count Graph left out.
  out.child_count = item.folder ? item.folder->childCount.value_or(0) : 0;
  out.path = item_path(item);
  out.last_modified = item.lastModifiedDateTime.value_or(std::string());
  // The MIME type comes from the file facet first, then "folder", then the octet-stream fallback.
  // An item with both a file and a folder facet keeps the file's type while is_folder is true.
  if (item.file && item.file->mimeType) {
    out.mime_type = *item.file->mimeType;
  } else if (item.folder) {
    out.mime_type = "folder";
  } else {
    out.mime_type = kOctetStream;
  }
  // download_url stays absent when Graph gave none, unlike the string fields above.
  out.download_url = item.downloadUrl;
  return out;
}

DriveInfo make_drive_info(const GraphUser& user, const GraphDrive& drive, std::string_view placeholder_email) {
  DriveInfo info;
  // An absent display name becomes "Unknown".
  info.user.display_name = user.displayName.value_or("Unknown");
  // The email is mail, else userPrincipalName, else the caller's placeholder, so it is never left
  // unset.
  if (user.mail) {
    info.user.email = *user.mail;
  } else if (user.userPrincipalName) {
    info.user.email = *user.userPrincipalName;
  } else {
    info.user.email = placeholder_email;
  }
  // Without a quota facet all three stay at their default 0; with one, each absent part falls to 0
  // on its own.
  if (drive.quota) {
    info.total = drive.quota->total.value_or(0);
    info.used = drive.quota->used.value_or(0);
    info.remaining = drive.quota->remaining.value_or(0);
  }
  // An absent driveType is taken as "personal".
  info.drive_type = drive.driveType.value_or("personal");
  info.drive_id = drive.id.value_or(std::string());
  // web_url is copied as Graph gave it, absent or not.
  info.web_url = drive.webUrl;
  return info;
}

void write_json(json::Writer& out, const OneDriveFile& file) {
  // sha1_hash, sha256_hash, etag and ctag are deliberately left out of the written object.
  out.begin_object();
  out.key("id").string(file.id);
  out.key("name").string(file.name);
  out.key("size").number(file.size);
  out.key("path").string(file.path);
  out.key("last_modified").string(file.last_modified);
  out.key("mime_type").string(file.mime_type);
  out.key("download_url").string_or_null(file.download_url);
  out.key("hash").string_or_null(file.hash);
  out.end_object();
}

void write_json(json::Writer& out, const OneDriveItem& item) {
  out.begin_object();
  out.key("id").string(item.id);
  out.key("name").string(item.name);
  out.key("size").number(item.size);
  // Items add child_count and is_folder to the keys a file writes, and omit hash.
  out.key("child_count").number(item.child_count);
  out.key("is_folder").boolean(item.is_folder);
  out.key("path").string(item.path);
  out.key("last_modified").string(item.last_modified);
  out.key("mime_type").string(item.mime_type);
  out.key("download_url").string_or_null(item.download_url);
  out.end_object();
}

void write_json(json::Writer& out, const UserInfo& user) {
  out.begin_object();
  out.key("display_name").string(user.display_name);
  out.key("email").string(user.email);
  out.end_object();
}

void write_json(json::Writer& out, const DriveInfo& info) {
  out.begin_object();
  // The key is written alone, and the UserInfo overload then writes its value as a nested object.
  out.key("user");
  write_json(out, info.user);
  out.key("total").number(info.total);
  out.key("used").number(info.used);
  out.key("remaining").number(info.remaining);
  out.key("drive_type").string(info.drive_type);
  out.key("drive_id").string(info.drive_id);
  out.key("web_url").string_or_null(info.web_url);
  out.end_object();
}

}  // namespace dupewise::graph
