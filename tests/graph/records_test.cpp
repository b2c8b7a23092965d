/*
 * Tests the Graph record layer end to end: JSON bodies, read from the fixtures directory or built
 * inline, go through the decode_* functions, which return a Result. The decoded records are turned
 * into OneDriveItem, OneDriveFile and DriveInfo by make_item, make_file and make_drive_info. These
 * are then written with json::Writer and compared as exact text, so key order, escaping and null
 * handling are all pinned down. The helpers fixture, to_json and decoded are shared by every test
 * below. The parameterized suites cover derivation rules, drive-info fallbacks and rejections,
 * where each decoder's error message must match character for character, including its line and
 * column.
 */
#include "graph/records.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace dupewise::graph {
namespace {

// Reads the named file in binary mode, so bytes reach the decoder unaltered. If the file cannot be
// opened, it records a nonfatal failure and returns whatever was read, which is nothing.
std::string fixture(const std::string& name) {
  const std::filesystem::path path = std::filesystem::path(DUPEWISE_FIXTURES_DIR) / name;
  std::ifstream in(path, std::ios::binary);
  // ADD_FAILURE is nonfatal, so the test keeps running and its later checks show what an empty
  // body decodes to.
  if (!in) ADD_FAILURE() << "cannot open " << path;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes one record with the write_json overload chosen for R into a fresh Writer and takes the
// text. Comparing whole strings catches any change in key order or spacing.
template <class R>
std::string to_json(const R& record) {
  json::Writer out;
  write_json(out, record);
  return out.take();
}

// Unwraps a Result. On error, the error text is reported through a nonfatal expectation and a
// value-initialized T is returned, so value() is never called on a failed result and the test
// continues.
template <class T>
T decoded(Result<T> result) {
  EXPECT_TRUE(result.ok()) << result.error();
  return result.ok() ? std::move(result).value() : T{};
}

// ---- Published Graph bodies ------------------------------------------------------------------

TEST(GraphFixtures, ChildrenPage) {
  // A page of four children decoded from a published sample body.
  GraphDriveItemCollection page = decoded(decode_drive_item_collection(fixture("od-list-children-response.json")));
  EXPECT_EQ(page.nextLink, "https://...");
  ASSERT_EQ(page.value.size(), 4u);

  // Expected written form of each child, in page order. Folders get the mime type "folder", files
  // without a mimeType get application/octet-stream, and with no parent path the path is "/" plus
  // the name.
  const std::vector<std::string> items = {
      R"({"id":"","name":"myfile.jpg","size":2048,"child_count":0,"is_folder":false,"path":"/myfile.jpg",)"
      R"("last_modified":"","mime_type":"application/octet-stream","download_url":null})",
      R"({"id":"","name":"Documents","size":0,"child_count":4,"is_folder":true,"path":"/Documents",)"
      R"("last_modified":"","mime_type":"folder","download_url":null})",
      R"({"id":"","name":"Photos","size":0,"child_count":203,"is_folder":true,"path":"/Photos",)"
      R"("last_modified":"","mime_type":"folder","download_url":null})",
      R"({"id":"","name":"my sheet(1).xlsx","size":197,"child_count":0,"is_folder":false,)"
      R"("path":"/my sheet(1).xlsx","last_modified":"","mime_type":"application/octet-stream","download_url":null})",
  };
  // The index is streamed with each failure, so a mismatch names the child that differed.
  for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(to_json(make_item(page.value[i])), items[i]) << i;

  // `file: {}` is a file; an item with neither facet (a package, for instance) is not listed.
  EXPECT_TRUE(page.value[0].file.has_value());
  // The file facet is present but empty, which is why the mime type written above falls back to
  // application/octet-stream.
  EXPECT_FALSE(page.value[0].file->mimeType.has_value());
  EXPECT_TRUE(is_listed_file(page.value[0]));
  EXPECT_FALSE(is_listed_file(page.value[1]));
  // The fourth child writes as a non-folder with octet-stream, yet it is not listed. is_folder
  // being false is not enough; is_listed_file needs the file facet.
  EXPECT_FALSE(is_listed_file(page.value[3]));
  // make_file drops child_count and is_folder and adds hash, which is null because this item has
  // no hash record.
  EXPECT_EQ(to_json(make_file(page.value[0])),
            R"({"id":"","name":"myfile.jpg","size":2048,"path":"/myfile.jpg","last_modified":"",)"
            R"("mime_type":"application/octet-stream","download_url":null,"hash":null})");
}

// The item's only hash is SHA-1, so make_file copies it into hash unchanged.
TEST(GraphFixtures, PersonalItemWithOnlySha1) {
  GraphDriveItem item = decoded(decode_drive_item(fixture("od-driveitem-example-personal.json")));
  EXPECT_EQ(to_json(make_file(item)),
            R"({"id":"D4648F06C91D9D3D!54927","name":"BritishShorthair.docx","size":35212,)"
            R"("path":"/BritishShorthair.docx","last_modified":"","mime_type":"application/octet-stream",)"
            R"("download_url":"http://public-sn3302.files.1drv.com/y2pcT7OaUEExF7EHOl",)"
            R"("hash":"cf23df2207d99a74fbe169e3eba035e633b65d94"})");
  EXPECT_TRUE(is_listed_file(item));
}

TEST(GraphFixtures, RootItem) {
  // The root item has no parentReference, so its path is just "/" followed by its name.
  GraphDriveItem root = decoded(decode_drive_item(fixture("od-driveitem-get-root-business.json")));
  EXPECT_FALSE(root.parentReference.has_value());
  EXPECT_EQ(to_json(make_item(root)),
            R"({"id":"01NKDM7HMOJTVYMDOSXFDK2QJDXCDI3WUK","name":"OneDrive","size":157286400,"child_count":120,)"
            R"("is_folder":true,"path":"/OneDrive","last_modified":"2016-03-21T20:01:37Z","mime_type":"folder",)"
            R"("download_url":null})");
  // A folder is never listed as a file.
  EXPECT_FALSE(is_listed_file(root));
}

// Decodes the signed-in user and the drive separately, then combines them.
TEST(GraphFixtures, UserAndDrive) {
  GraphUser user = decoded(decode_user(fixture("graph-user-get-me.json")));
  EXPECT_EQ(user.displayName, "Adele Vance");
  EXPECT_EQ(user.mail, "AdeleV@contoso.onmicrosoft.com");
  EXPECT_EQ(user.userPrincipalName, "AdeleV@contoso.onmicrosoft.com");

  GraphDrive drive = decoded(decode_drive(fixture("od-drive-get-business.json")));
  EXPECT_EQ(drive.driveType, "business");
  ASSERT_TRUE(drive.quota.has_value());
  EXPECT_EQ(drive.quota->total, 1099511627776u);
  EXPECT_EQ(drive.quota->remaining, 1099447353539u);
  // The quota has no used value; make_drive_info writes 0 for it below.
  EXPECT_FALSE(drive.quota->used.has_value());

  // The user has a mail address, so the fallback address passed as the third argument is not used.
  // The drive's web_url is written as null here.
  EXPECT_EQ(to_json(make_drive_info(user, drive, "nobody@example.invalid")),
            R"({"user":{"display_name":"Adele Vance","email":"AdeleV@contoso.onmicrosoft.com"},)"
            R"("total":1099511627776,"used":0,"remaining":1099447353539,"drive_type":"business",)"
            R"("drive_id":"b!t18F8ybsHUq1z3LTz8xvZqP8zaSWjkFNhsME-Fepo75dTf9vQKfeRblBZjoSQrd7","web_url":null})");
}

// Entries that carry their data only under remoteItem have no name and no facets at the top level,
// since remoteItem is skipped as an unknown key.
TEST(GraphFixtures, RemoteItemsAreNeitherFilesNorFolders) {
  GraphDriveItemCollection shared = decoded(decode_drive_item_collection(fixture("od-sharedwithme-remoteitems.json")));
  ASSERT_EQ(shared.value.size(), 2u);
  EXPECT_FALSE(shared.nextLink.has_value());
  for (const GraphDriveItem& item : shared.value) {
    EXPECT_FALSE(is_listed_file(item));
    EXPECT_FALSE(item.name.has_value());
  }

  // A mixed page: the first entry is remote only, while the second has its own file facet and is
  // listed.
  GraphDriveItemCollection recent = decoded(decode_drive_item_collection(fixture("od-recent-mixed-remoteitem.json")));
  ASSERT_EQ(recent.value.size(), 2u);
  EXPECT_FALSE(is_listed_file(recent.value[0]));
  ASSERT_TRUE(is_listed_file(recent.value[1]));
  // No hashes on this entry, so hash is null.
  EXPECT_EQ(to_json(make_file(recent.value[1])),
            R"({"id":"1312def!9943","name":"Vacation.jpg","size":37810,"path":"/Vacation.jpg","last_modified":"",)"
            R"("mime_type":"application/octet-stream","download_url":null,"hash":null})");

  // A search page whose nextLink is kept verbatim, with the query text and skip token left as they
  // are.
  GraphDriveItemCollection search =
      decoded(decode_drive_item_collection(fixture("od-search-with-remoteitem-nextlink.json")));
  ASSERT_EQ(search.value.size(), 2u);
  EXPECT_EQ(
      search.nextLink,
      "https://graph.microsoft.com/v1.0/me/drive/root/search(query='contoso project')&skipToken=1asdlnjnkj1nalkm!asd");
  // make_item on a folder entry from the search page: it is a folder and child_count comes out 0.
  OneDriveItem folder = make_item(search.value[0]);
  EXPECT_TRUE(folder.is_folder);
  EXPECT_EQ(folder.child_count, 0u);
  EXPECT_EQ(folder.id, "0123456789abc!123");
}

// Graph's error objects hold none of the listed keys: every decoder accepts them as empty records.
class ErrorBodies : public testing::TestWithParam<std::string> {};

// Each error body must decode successfully with all four decoders and yield records with nothing
// set.
TEST_P(ErrorBodies, DecodeAsEmptyRecords) {
  const std::string body = fixture(GetParam());
  GraphDriveItemCollection page = decoded(decode_drive_item_collection(body));
  EXPECT_TRUE(page.value.empty());
  EXPECT_FALSE(page.nextLink.has_value());

  GraphUser user = decoded(decode_user(body));
  // None of the optional user fields may be set.
  EXPECT_FALSE(user.displayName || user.mail || user.userPrincipalName);

  GraphDrive drive = decoded(decode_drive(body));
  EXPECT_FALSE(drive.driveType || drive.quota);

  GraphDriveItem item = decoded(decode_drive_item(body));
  // An all-empty item still writes every key. The empty name gives the path "/", and the missing
  // facets give octet-stream and is_folder false.
  EXPECT_EQ(to_json(make_item(item)),
            R"({"id":"","name":"","size":0,"child_count":0,"is_folder":false,"path":"/","last_modified":"",)"
            R"("mime_type":"application/octet-stream","download_url":null})");
  // Every fallback shows at once: display name "Unknown", the given address as email, zero quota
  // numbers and drive type "personal".
  EXPECT_EQ(to_json(make_drive_info(user, drive, "nobody@example.invalid")),
            R"({"user":{"display_name":"Unknown","email":"nobody@example.invalid"},"total":0,"used":0,"remaining":0,)"
            R"("drive_type":"personal","drive_id":"","web_url":null})");
}

// The parameter is the fixture file name; the third body is a throttling response.
INSTANTIATE_TEST_SUITE_P(Fixtures, ErrorBodies,
                         testing::Values("graph-error-response.json", "od-error-response.json",
                                         "graph-throttling-429.json"));

// ---- Derivation rules --------------------------------------------------------------------------

struct Derivation {
  // Becomes the gtest case name through the lambda at the end of the instantiation, so it must be
  // a valid identifier.
  std::string name;
  std::string item;   // a GraphDriveItem body
  std::string file;   // make_file, written
  std::string child;  // make_item, written
  bool listed;        // is_listed_file
};

// Each Derivation is one parameter, named after its name field.
class Derivations : public testing::TestWithParam<Derivation> {};

// One decoded item is checked three ways: the written make_file output, the written make_item
// output, and is_listed_file. Across the cases, an item is listed only when it has a file facet
// and no folder facet.
TEST_P(Derivations, FileAndItem) {
  const Derivation& c = GetParam();
  // ASSERT rather than EXPECT, because every later line dereferences the Result.
  Result<GraphDriveItem> item = decode_drive_item(c.item);
  ASSERT_TRUE(item.ok()) << item.error();
  EXPECT_EQ(to_json(make_file(*item)), c.file);
  EXPECT_EQ(to_json(make_item(*item)), c.child);
  EXPECT_EQ(is_listed_file(*item), c.listed);
  // Moving the record out gives the same file as copying it.
  EXPECT_EQ(to_json(make_file(std::move(*item))), c.file);
}

// The fields every case below shares, after its own leading ones.
std::string file_json(std::string_view head, std::string_view mime, std::string_view hash) {
  // head supplies the leading keys without braces, and mime and hash are spliced in raw, so they
  // must already be JSON values such as "null" or a quoted string.
  return "{" + std::string(head) + R"(,"last_modified":"","mime_type":)" + std::string(mime) +
         R"(,"download_url":null,"hash":)" + std::string(hash) + "}";
}
// Same as file_json but without the hash key, matching the key order make_item writes.
std::string item_json(std::string_view head, std::string_view mime) {
  return "{" + std::string(head) + R"(,"last_modified":"","mime_type":)" + std::string(mime) +
         R"(,"download_url":null})";
}

// Leading keys of make_file output for the shared item "a.jpg" of size 5 with no parent path.
constexpr std::string_view kFile = R"("id":"i","name":"a.jpg","size":5,"path":"/a.jpg")";
// The same item as written by make_item when it is not a folder, with child_count 0.
constexpr std::string_view kChild =
    R"("id":"i","name":"a.jpg","size":5,"child_count":0,"is_folder":false,"path":"/a.jpg")";
constexpr std::string_view kFolderChild =
    R"("id":"i","name":"a.jpg","size":5,"child_count":0,"is_folder":true,"path":"/a.jpg")";
// Kept with its quotes, because the helpers insert values as raw JSON.
constexpr std::string_view kOctet = R"("application/octet-stream")";

// Hash rules: quickXorHash is preferred over sha1Hash, and the text is kept as given. The item's
// own hashes record, when present even if empty, is used instead of file.hashes; hashes set to
// null counts as absent. Folder rules: folder null is no folder, while an empty folder facet is
// one and beats a file facet, whose mimeType still wins. Path rules: parentReference.path is kept
// undecoded and joined to the name with "/", so a missing name ends the path in a slash. The
// largest u64 size and u32 child count survive unchanged.
INSTANTIATE_TEST_SUITE_P(
    Rules, Derivations,
    testing::Values(
        Derivation{"FolderNullIsNoFolder", R"({"id":"i","name":"a.jpg","size":5,"folder":null,"file":{}})",
                   file_json(kFile, kOctet, "null"), item_json(kChild, kOctet), true},
        Derivation{"EmptyFolderFacetIsFolder", R"({"id":"i","name":"a.jpg","size":5,"folder":{}})",
                   file_json(kFile, kOctet, "null"), item_json(kFolderChild, R"("folder")"), false},
        Derivation{"BothFacetsMakeAFolder",
                   R"({"id":"i","name":"a.jpg","size":5,"folder":{"childCount":2},"file":{"mimeType":"image/jpeg"}})",
                   file_json(kFile, R"("image/jpeg")", "null"),
                   item_json(R"("id":"i","name":"a.jpg","size":5,"child_count":2,"is_folder":true,"path":"/a.jpg")",
                             R"("image/jpeg")"),
                   false},
        Derivation{"BothHashesGiveQuickXor",
                   R"({"id":"i","name":"a.jpg","size":5,"file":{"hashes":{"sha1Hash":"S","quickXorHash":"Q"}}})",
                   file_json(kFile, kOctet, R"("Q")"), item_json(kChild, kOctet), true},
        Derivation{"OnlyQuickXor", R"({"id":"i","name":"a.jpg","size":5,"file":{"hashes":{"quickXorHash":"Q+/="}}})",
                   file_json(kFile, kOctet, R"("Q+/=")"), item_json(kChild, kOctet), true},
        Derivation{"OnlySha1KeepsItsCase",
                   R"({"id":"i","name":"a.jpg","size":5,"file":{"hashes":{"sha1Hash":"CF23DF","crc32Hash":"1"}}})",
                   file_json(kFile, kOctet, R"("CF23DF")"), item_json(kChild, kOctet), true},
        Derivation{"NoHashes", R"({"id":"i","name":"a.jpg","size":5,"file":{"mimeType":"image/jpeg"}})",
                   file_json(kFile, R"("image/jpeg")", "null"), item_json(kChild, R"("image/jpeg")"), true},
        Derivation{"NullHashesIsNoRecord",
                   R"({"id":"i","name":"a.jpg","size":5,"hashes":null,"file":{"hashes":{"sha1Hash":"S"}}})",
                   file_json(kFile, kOctet, R"("S")"), item_json(kChild, kOctet), true},
        Derivation{
            "OwnHashesComeFirst",
            R"({"id":"i","name":"a.jpg","size":5,"hashes":{"sha1Hash":"OWN"},"file":{"hashes":{"quickXorHash":"F"}}})",
            file_json(kFile, kOctet, R"("OWN")"), item_json(kChild, kOctet), true},
        Derivation{"EmptyOwnHashesHideFileHashes",
                   R"({"id":"i","name":"a.jpg","size":5,"hashes":{},"file":{"hashes":{"quickXorHash":"F"}}})",
                   file_json(kFile, kOctet, "null"), item_json(kChild, kOctet), true},
        Derivation{
            "NullIdIsEmpty", R"({"id":null,"name":"a.jpg","size":5,"file":{}})",
            file_json(R"("id":"","name":"a.jpg","size":5,"path":"/a.jpg")", kOctet, "null"),
            item_json(R"("id":"","name":"a.jpg","size":5,"child_count":0,"is_folder":false,"path":"/a.jpg")", kOctet),
            true},
        Derivation{"NoNameEndsPathWithSlash", R"({"id":"i","parentReference":{"path":"/drive/root:/Photos"}})",
                   file_json(R"("id":"i","name":"","size":0,"path":"/drive/root:/Photos/")", kOctet, "null"),
                   item_json(R"("id":"i","name":"","size":0,"child_count":0,"is_folder":false,)"
                             R"("path":"/drive/root:/Photos/")",
                             kOctet),
                   false},
        Derivation{"ParentPathKeptAsGiven",
                   R"({"id":"i","name":"my file.docx","size":5,"file":{},)"
                   R"("parentReference":{"driveId":"d","path":"/drive/root:/My%20Docs"}})",
                   file_json(R"("id":"i","name":"my file.docx","size":5,"path":"/drive/root:/My%20Docs/my file.docx")",
                             kOctet, "null"),
                   item_json(R"("id":"i","name":"my file.docx","size":5,"child_count":0,"is_folder":false,)"
                             R"("path":"/drive/root:/My%20Docs/my file.docx")",
                             kOctet),
                   true},
        Derivation{"ParentReferenceWithoutPath", R"({"id":"i","name":"a.jpg","size":5,"parentReference":{"id":"p"}})",
                   file_json(kFile, kOctet, "null"), item_json(kChild, kOctet), false},
        Derivation{"LargestSizes",
                   R"({"id":"i","name":"a.jpg","size":18446744073709551615,"folder":{"childCount":4294967295}})",
                   file_json(R"("id":"i","name":"a.jpg","size":18446744073709551615,"path":"/a.jpg")", kOctet, "null"),
                   item_json(R"("id":"i","name":"a.jpg","size":18446744073709551615,"child_count":4294967295,)"
                             R"("is_folder":true,"path":"/a.jpg")",
                             R"("folder")"),
                   false},
        Derivation{
            "EveryField",
            R"({"id":"01BYE5RZ","name":"b.png","size":7,"file":{"mimeType":"image/png","hashes":)"
            R"({"quickXorHash":"Q"}},"parentReference":{"path":"/drive/root:"},)"
            R"("lastModifiedDateTime":"2024-01-02T03:04:05Z","@microsoft.graph.downloadUrl":"https://d/x?a=1&b=2"})",
            R"({"id":"01BYE5RZ","name":"b.png","size":7,"path":"/drive/root:/b.png",)"
            R"("last_modified":"2024-01-02T03:04:05Z","mime_type":"image/png","download_url":"https://d/x?a=1&b=2",)"
            R"("hash":"Q"})",
            R"({"id":"01BYE5RZ","name":"b.png","size":7,"child_count":0,"is_folder":false,)"
            R"("path":"/drive/root:/b.png","last_modified":"2024-01-02T03:04:05Z","mime_type":"image/png",)"
            R"("download_url":"https://d/x?a=1&b=2"})",
            true}),
    [](const testing::TestParamInfo<Derivation>& p) { return p.param.name; });

// The stronger hashes come from the same hash record as `hash`, as Graph wrote them, and are not
// written to the page.
TEST(FileHashes, StrongerHashesComeFromTheChosenRecord) {
  // hash is the value make_file picks; sha1 and sha256 are the stronger hashes expected from the
  // same record.
  struct Case {
    std::string body;
    std::optional<std::string> hash, sha1, sha256;
  };
  // Traced in order: QuickXor wins hash while both stronger hashes come from its record, keeping
  // "Cd" in its case. Alone, sha256 fills hash too. sha1 beats sha256 for hash. The item's own
  // record hides file.hashes, so sha1 stays empty. A null sha1 counts as absent. No record gives
  // all three empty.
  const std::vector<Case> cases = {
      {R"({"file":{"hashes":{"sha1Hash":"AB","quickXorHash":"Q","sha256Hash":"Cd"}}})", "Q", "AB", "Cd"},
      {R"({"file":{"hashes":{"sha256Hash":"CD"}}})", "CD", std::nullopt, "CD"},
      {R"({"file":{"hashes":{"sha1Hash":"AB","sha256Hash":"CD"}}})", "AB", "AB", "CD"},
      {R"({"hashes":{"quickXorHash":"Q"},"file":{"hashes":{"sha1Hash":"AB"}}})", "Q", std::nullopt, std::nullopt},
      {R"({"file":{"hashes":{"quickXorHash":"Q","sha1Hash":null}}})", "Q", std::nullopt, std::nullopt},
      {R"({"file":{}})", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const OneDriveFile file = make_file(decoded(decode_drive_item(c.body)));
    EXPECT_EQ(file.hash, c.hash) << c.body;
    EXPECT_EQ(file.sha1_hash, c.sha1) << c.body;
    EXPECT_EQ(file.sha256_hash, c.sha256) << c.body;
    // The stronger hashes are not written: no key or value in the output contains "sha".
    EXPECT_EQ(to_json(file).find("sha"), std::string::npos) << c.body;
  }
  // A non-string stronger hash fails the whole item rather than being dropped.
  EXPECT_FALSE(decode_drive_item(R"({"file":{"hashes":{"sha256Hash":1}}})").ok());
  // Repeated keys inside a hash record are rejected too.
  EXPECT_FALSE(decode_drive_item(R"({"file":{"hashes":{"sha256Hash":"A","sha256Hash":"B"}}})").ok());
}

struct DriveCase {
  std::string name;
  GraphUser user;
  GraphDrive drive;
  std::string written;
};

class DriveInfos : public testing::TestWithParam<DriveCase> {};

// The same fallback address is passed for every case, so any email other than it must come from
// the user record.
TEST_P(DriveInfos, Fallbacks) {
  const DriveCase& c = GetParam();
  EXPECT_EQ(to_json(make_drive_info(c.user, c.drive, "p@x.invalid")), c.written);
}

// GraphUser's members here are display name, mail and principal name; GraphDrive's are type,
// quota, id and web URL; GraphQuota's are total, used and remaining. Mail is preferred over the
// principal name, a missing used becomes 0, and NumbersAsGiven shows that used above total is
// written unchanged with no consistency check.
INSTANTIATE_TEST_SUITE_P(
    Rules, DriveInfos,
    testing::Values(
        DriveCase{"Empty",
                  {},
                  {},
                  R"({"user":{"display_name":"Unknown","email":"p@x.invalid"},"total":0,"used":0,)"
                  R"("remaining":0,"drive_type":"personal","drive_id":"","web_url":null})"},
        DriveCase{"PrincipalNameWhenNoMail", GraphUser{"Ann", std::nullopt, "ann@contoso.com"},
                  GraphDrive{"business", GraphQuota{10, std::nullopt, 3}, "b!d",
                             "https://contoso-my.sharepoint.com/personal/ann_contoso_com/Documents"},
                  R"({"user":{"display_name":"Ann","email":"ann@contoso.com"},"total":10,"used":0,"remaining":3,)"
                  R"("drive_type":"business","drive_id":"b!d",)"
                  R"("web_url":"https://contoso-my.sharepoint.com/personal/ann_contoso_com/Documents"})"},
        DriveCase{"MailFirst", GraphUser{std::nullopt, "m@x.com", "u@x.com"},
                  GraphDrive{std::nullopt, GraphQuota{1, 2, 3}, std::nullopt, std::nullopt},
                  R"({"user":{"display_name":"Unknown","email":"m@x.com"},"total":1,"used":2,"remaining":3,)"
                  R"("drive_type":"personal","drive_id":"","web_url":null})"},
        DriveCase{"NumbersAsGiven",
                  {},
                  GraphDrive{"personal", GraphQuota{5, 9, 9}, "D4648F06C91D9D3D", std::nullopt},
                  R"({"user":{"display_name":"Unknown","email":"p@x.invalid"},"total":5,"used":9,"remaining":9,)"
                  R"("drive_type":"personal","drive_id":"D4648F06C91D9D3D","web_url":null})"}),
    [](const testing::TestParamInfo<DriveCase>& p) { return p.param.name; });

// ---- Rejected bodies ---------------------------------------------------------------------------

struct Rejection {
  std::string name;
  std::function<std::optional<std::string>(std::string_view)> decoder;  // the error, if any
  std::string body;
  std::string error;
};

// Turns a decoder of any Result<T> into one function type that yields the error text or nullopt,
// so decoders of different record types can share the Rejection parameter. T is deduced from the
// function pointer.
template <class T>
std::function<std::optional<std::string>(std::string_view)> rejecting(Result<T> (*decode)(std::string_view)) {
  return [decode](std::string_view body) -> std::optional<std::string> {
    Result<T> r = decode(body);
    if (r.ok()) return std::nullopt;
    return r.error();
  };
}

class Rejections : public testing::TestWithParam<Rejection> {};

// A successful decode gives nullopt and so fails against any expected message, and the whole
// message, position included, must match.
TEST_P(Rejections, FailTheWholeBody) {
  const Rejection& c = GetParam();
  EXPECT_EQ(c.decoder(c.body), c.error);
}

// Wraps the bad item after one valid child, so the error occurs mid-body. The prefix is 47
// characters long, so the case's item starts at column 48; in RepeatedName the second name key's
// closing quote lands at column 65, which is where that error is reported.
std::string page(std::string_view item) {
  return R"({"value":[{"id":"a","name":"ok.txt","file":{}},)" + std::string(item) + R"(],"@odata.nextLink":"n"})";
}

INSTANTIATE_TEST_SUITE_P(
    Rules, Rejections,
    testing::Values(
        Rejection{"RepeatedName", rejecting(decode_drive_item_collection), page(R"({"name":"a","name":"b"})"),
                  "duplicate field `name` at line 1 column 65"},
        Rejection{"RepeatedNameViaEscape", rejecting(decode_drive_item_collection),
                  page(R"({"name":"a","\u006eame":"b"})"), "duplicate field `name` at line 1 column 70"},
        Rejection{"RepeatedNextLink", rejecting(decode_drive_item_collection),
                  R"({"@odata.nextLink":"a","value":[],"@odata.nextLink":"b"})",
                  "duplicate field `@odata.nextLink` at line 1 column 51"},
        Rejection{"NegativeSize", rejecting(decode_drive_item_collection), page(R"({"size":-1})"),
                  "invalid value: integer `-1`, expected u64 at line 1 column 57"},
        Rejection{"FractionalSize", rejecting(decode_drive_item_collection), page(R"({"size":1.5})"),
                  "invalid type: floating point `1.5`, expected u64 at line 1 column 58"},
        Rejection{"ExponentSize", rejecting(decode_drive_item_collection), page(R"({"size":1e2})"),
                  "invalid type: floating point `100.0`, expected u64 at line 1 column 58"},
        Rejection{"QuotedSize", rejecting(decode_drive_item_collection), page(R"({"size":"5"})"),
                  "invalid type: string \"5\", expected u64 at line 1 column 58"},
        Rejection{"SizeOf2To64", rejecting(decode_drive_item_collection), page(R"({"size":18446744073709551616})"),
                  "invalid type: floating point `18446744073709551616.0`, expected u64 at line 1 column 75"},
        Rejection{"ChildCountBeyondU32", rejecting(decode_drive_item_collection),
                  page(R"({"folder":{"childCount":4294967296}})"),
                  "invalid value: integer `4294967296`, expected u32 at line 1 column 81"},
        Rejection{"NameNotAString", rejecting(decode_drive_item), R"({"name":7})",
                  "invalid type: integer `7`, expected a string at line 1 column 9"},
        Rejection{"FacetNotAnObject", rejecting(decode_drive_item), R"({"file":"x"})",
                  "invalid type: string \"x\", expected struct GraphFile at line 1 column 11"},
        Rejection{"ValueNotAnArray", rejecting(decode_drive_item_collection), R"({"value":{}})",
                  "invalid type: map, expected a sequence at line 1 column 10"},
        Rejection{"UserAsArray", rejecting(decode_user), R"([{"displayName":"x"}])",
                  "invalid type: sequence, expected struct GraphUser at line 1 column 1"},
        Rejection{"QuotaWrongType", rejecting(decode_drive), R"({"quota":{"total":"1"}})",
                  "invalid type: string \"1\", expected u64 at line 1 column 21"},
        Rejection{"NotJson", rejecting(decode_drive), "<html>Bad gateway</html>", "expected value at line 1 column 1"},
        Rejection{"Truncated", rejecting(decode_drive_item_collection), R"({"value":[{"id":"a"},)",
                  "EOF while parsing a value at line 1 column 21"}),
    [](const testing::TestParamInfo<Rejection>& p) { return p.param.name; });

// An unknown key nested 60 levels deep, a remoteItem whose contents would otherwise be rejected (a
// negative size and hashes given as an array), and an unknown @odata.count are all skipped whole.
// The size key that follows them is still read.
TEST(Decoding, UnknownKeysWithDeepValuesAreSkipped) {
  std::string deep = "{\"a\":";
  for (int i = 0; i < 60; ++i) deep += R"({"value":[)";
  deep += "null";
  for (int i = 0; i < 60; ++i) deep += "]}";
  deep += "}";
  const std::string body = R"({"value":[{"id":"x","remoteItem":{"file":{"hashes":[1,2]},"size":-5},"extra":)" + deep +
                           R"(,"size":3}],"@odata.count":[{"value":"no"}]})";
  GraphDriveItemCollection page = decoded(decode_drive_item_collection(body));
  ASSERT_EQ(page.value.size(), 1u);
  EXPECT_EQ(page.value[0].id, "x");
  EXPECT_EQ(page.value[0].size, 3u);
  // The file facet inside remoteItem is not lifted to the item.
  EXPECT_FALSE(page.value[0].file.has_value());
}

// An absent value and an explicit null both give an empty page, and the nextLink is still kept.
TEST(Decoding, AbsentValueIsAnEmptyPage) {
  GraphDriveItemCollection page = decoded(decode_drive_item_collection(R"({"@odata.nextLink":"https://n"})"));
  EXPECT_TRUE(page.value.empty());
  EXPECT_EQ(page.nextLink, "https://n");
  EXPECT_TRUE(decoded(decode_drive_item_collection(R"({"value":null})")).value.empty());
}

// ---- Writing -----------------------------------------------------------------------------------

TEST(Writing, OneDriveFileEscapesOnlyWhatJsonRequires) {
  OneDriveFile file;
  file.id = "A!1";
  file.name = "say \"hi\"\\ \x01\x1f\n\r\t\b\f\x7f caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80.txt";
  // The largest u64 must be written as an exact integer.
  file.size = 18446744073709551615u;
  file.path = "/drive/root:/a/" + file.name;
  file.last_modified = "2024-05-06T07:08:09.123Z";
  file.mime_type = "text/plain";
  file.download_url = "https://x/</script>?a=1&b=2";
  file.hash = std::nullopt;
  // The expected escaped name, used twice because the path ends with the same name.
  const std::string name =
      "say \\\"hi\\\"\\\\ \\u0001\\u001f\\n\\r\\t\\b\\f\x7f caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80.txt";
  EXPECT_EQ(to_json(file), R"({"id":"A!1","name":")" + name +
                               R"(","size":18446744073709551615,"path":"/drive/root:/a/)" + name +
                               R"(","last_modified":"2024-05-06T07:08:09.123Z","mime_type":"text/plain",)"
                               R"("download_url":"https://x/</script>?a=1&b=2","hash":null})");
  file.download_url.reset();
  file.hash = "aGFzaA==";
  // After the reset, download_url is written as null and hash as a string; only the tail of the
  // output from the download_url key onward is compared.
  EXPECT_EQ(to_json(file).substr(to_json(file).find("\"download_url\"")), R"("download_url":null,"hash":"aGFzaA=="})");
}

// Fields left unset write their defaults: size 0, an empty last_modified and a null download_url.
// Keys come out in the same fixed order whatever is set.
TEST(Writing, OneDriveItem) {
  OneDriveItem item;
  item.id = "";
  item.name = "";
  item.is_folder = true;
  item.child_count = 4294967295u;
  item.path = "/";
  item.mime_type = "folder";
  EXPECT_EQ(to_json(item), R"({"id":"","name":"","size":0,"child_count":4294967295,"is_folder":true,"path":"/",)"
                           R"("last_modified":"","mime_type":"folder","download_url":null})");
  // Only the changed values differ in the second write; the key order is unchanged.
  item.download_url = "u";
  item.is_folder = false;
  EXPECT_EQ(to_json(item), R"({"id":"","name":"","size":0,"child_count":4294967295,"is_folder":false,"path":"/",)"
                           R"("last_modified":"","mime_type":"folder","download_url":"u"})");
}

// Display name and drive id both hold a quote to check escaping in nested and top-level strings.
TEST(Writing, UserInfoAndDriveInfo) {
  DriveInfo info;
  info.user.display_name = "Zo\xC3\xAB \"Z\"";
  info.user.email = "z@x.com";
  info.total = 1;
  info.used = 2;
  info.remaining = 3;
  info.drive_type = "business";
  info.drive_id = "b!\"q";
  info.web_url = "https://x.sharepoint.com/a b";
  // UserInfo writes alone exactly as it appears nested inside DriveInfo.
  EXPECT_EQ(to_json(info.user), "{\"display_name\":\"Zo\xC3\xAB \\\"Z\\\"\",\"email\":\"z@x.com\"}");
  EXPECT_EQ(to_json(info),
            "{\"user\":{\"display_name\":\"Zo\xC3\xAB \\\"Z\\\"\",\"email\":\"z@x.com\"},\"total\":1,"
            "\"used\":2,\"remaining\":3,\"drive_type\":\"business\",\"drive_id\":\"b!\\\"q\","
            "\"web_url\":\"https://x.sharepoint.com/a b\"}");
}

// Two records written as array elements show that the Writer adds the separating comma itself.
TEST(Writing, RecordsInASequence) {
  OneDriveItem a;
  a.id = "a";
  OneDriveItem b;
  b.id = "b";
  json::Writer out;
  out.begin_array();
  write_json(out, a);
  write_json(out, b);
  out.end_array();
  // A default OneDriveItem writes an empty path and mime type, unlike make_item output, which
  // always sets both.
  const std::string one = R"({"id":"a","name":"","size":0,"child_count":0,"is_folder":false,"path":"",)"
                          R"("last_modified":"","mime_type":"","download_url":null})";
  std::string two = one;
  // Character 7 of one is the id's single letter, so two differs only in the id.
  two[7] = 'b';
  EXPECT_EQ(out.str(), "[" + one + "," + two + "]");
}

}  // namespace
}  // namespace dupewise::graph
