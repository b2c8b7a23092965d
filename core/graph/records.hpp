// Graph's records (read-only, every field optional) and the application's drive records (written
// with a fixed key order).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/writer.hpp"
#include "runtime/result.hpp"

namespace dupewise::graph {

// ---- Graph records -------------------------------------------------------------------------
// Decoding rules: keys matched exactly; a missing key and null both leave a field absent; unlisted
// keys are skipped whatever they hold; a listed key repeated in one object, or a value of the
// wrong type or width, fails the whole body with a message naming the problem and its place.

struct GraphUser {
  std::optional<std::string> displayName;
  std::optional<std::string> mail;
  std::optional<std::string> userPrincipalName;
};

struct GraphQuota {
  std::optional<std::uint64_t> total;
  std::optional<std::uint64_t> used;
  std::optional<std::uint64_t> remaining;
};

struct GraphDrive {
  std::optional<std::string> driveType;
  std::optional<GraphQuota> quota;
  std::optional<std::string> id;
  std::optional<std::string> webUrl;
};

struct GraphHashes {
  std::optional<std::string> sha1Hash;
  std::optional<std::string> quickXorHash;
  std::optional<std::string> sha256Hash;
};

struct GraphFolder {
  std::optional<std::uint32_t> childCount;
};

struct GraphFile {
  std::optional<std::string> mimeType;
  std::optional<GraphHashes> hashes;
};

struct GraphParentReference {
  std::optional<std::string> path;
  std::optional<std::string> id;  // the parent folder's id (the delta feed gives no path)
  std::optional<std::string> driveId;
};

// The facet of an item that the delta feed reports as deleted.
struct GraphDeleted {
  std::optional<std::string> state;
};

// The facet that marks the drive's root folder (an empty object).
struct GraphRoot {};

// The facet of a shortcut to an item of another drive (an empty object is enough to know it).
struct GraphRemoteItem {
  std::optional<std::string> id;
};

// The facet of a package (a OneNote notebook): neither a file nor a folder.
struct GraphPackage {
  std::optional<std::string> type;
};

struct GraphDriveItem {
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<std::uint64_t> size;
  std::optional<GraphFolder> folder;
  std::optional<GraphFile> file;
  std::optional<GraphParentReference> parentReference;
  std::optional<std::string> lastModifiedDateTime;
  std::optional<std::string> downloadUrl;  // "@microsoft.graph.downloadUrl"
  std::optional<GraphHashes> hashes;
  std::optional<GraphDeleted> deleted;
  std::optional<GraphPackage> package;
  std::optional<GraphRoot> root;
  std::optional<GraphRemoteItem> remoteItem;
  // The tag of the whole item (changes with its content, name or place) and of its content only.
  std::optional<std::string> eTag;
  std::optional<std::string> cTag;
};

struct GraphDriveItemCollection {
  std::vector<GraphDriveItem> value;     // an absent "value" is an empty page
  std::optional<std::string> nextLink;   // "@odata.nextLink"
  std::optional<std::string> deltaLink;  // "@odata.deltaLink": the last page of a delta feed
};

// Decode one complete UTF-8 response body. The error is the reader's message, e.g.
// "duplicate field `name` at line 1 column 57".
Result<GraphUser> decode_user(std::string_view body);
Result<GraphDrive> decode_drive(std::string_view body);
Result<GraphDriveItem> decode_drive_item(std::string_view body);
Result<GraphDriveItemCollection> decode_drive_item_collection(std::string_view body);

// ---- Application records -------------------------------------------------------------------

struct OneDriveFile {
  std::string id;
  std::string name;
  std::uint64_t size = 0;
  std::string path;
  std::string last_modified;
  std::string mime_type;
  std::optional<std::string> download_url;
  std::optional<std::string> hash;
  // The stronger hashes of the same hash record, as Graph wrote them. They keep a deep scan from
  // taking two files for copies on `hash` alone; they are not written to the page.
  std::optional<std::string> sha1_hash;
  std::optional<std::string> sha256_hash;
  // The item's eTag and cTag as listed: a removal is sent only if the item is still as it was.
  // Not written to the page.
  std::optional<std::string> etag;
  std::optional<std::string> ctag;
};

struct OneDriveItem {
  std::string id;
  std::string name;
  std::uint64_t size = 0;
  std::uint32_t child_count = 0;
  bool is_folder = false;
  std::string path;
  std::string last_modified;
  std::string mime_type;
  std::optional<std::string> download_url;
};

struct UserInfo {
  std::string display_name;
  std::string email;
};

struct DriveInfo {
  UserInfo user;
  std::uint64_t total = 0;
  std::uint64_t used = 0;
  std::uint64_t remaining = 0;
  std::string drive_type;
  std::string drive_id;                // empty when Graph did not name it; names the drive's index
  std::optional<std::string> web_url;  // the drive in a browser, as Graph gives it (unchecked)
};

// Derivations from Graph records. They cannot fail: every absent field has its fallback.
OneDriveFile make_file(const GraphDriveItem& item);
OneDriveFile make_file(GraphDriveItem&& item);
OneDriveItem make_item(const GraphDriveItem& item);
DriveInfo make_drive_info(const GraphUser& user, const GraphDrive& drive, std::string_view placeholder_email);

// True when the item is delivered by the recursive listing as a file (a `file` facet and no
// `folder` facet).
inline bool is_listed_file(const GraphDriveItem& item) { return item.file && !item.folder; }

void write_json(json::Writer& out, const OneDriveFile& file);
void write_json(json::Writer& out, const OneDriveItem& item);
void write_json(json::Writer& out, const UserInfo& user);
void write_json(json::Writer& out, const DriveInfo& info);

}  // namespace dupewise::graph
