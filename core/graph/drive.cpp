/*
 * Fetches the signed-in account's user and drive records, and lists a folder's children page by
 * page. get_drive_info runs read_account_record twice, /me first and /me/drive only after that
 * succeeds, then folds both records with make_drive_info. list_folders starts at
 * first_children_url and follows each page's next link while it stays on the session's origin. It
 * collects every child through make_item, so folders and files come back together in page order.
 */
#include "graph/drive.hpp"

#include <utility>

#include "http/client.hpp"

namespace dupewise::graph {

namespace {

// Kept as text because it goes straight into the query pairs that form_body encodes.
constexpr std::string_view kBrowsePageSize = "100";

bool is_success(long status) { return status >= 200 && status <= 299; }

// A throttled or failing service (429, 5xx) says nothing about the account: no fallback applies.
bool is_service_failure(long status) { return status == 429 || status >= 500; }

// One GET decoded by `decode`. Only 429 and 5xx fail on status, so any other status, 4xx included,
// has its body decoded. A body that cannot be decoded fails with the request's body_failure
// prefix.
template <class T, class Decode>
runtime::Task<Result<T>> read_account_record(GraphSession& session, std::string url, RequestTexts texts,
                                             Decode decode) {
  auto outcome = co_await session.get(std::move(url), texts);
  if (!outcome) co_return fail(outcome.error());
  if (is_service_failure(outcome->status)) {
    co_return fail(std::string(texts.send_failure) + ": " + http::status_text(outcome->status));
  }
  auto record = decode(outcome->body);
  if (!record) co_return fail(std::string(texts.body_failure) + ": " + record.error());
  co_return std::move(record).value();
}

}  // namespace

runtime::Task<Result<DriveInfo>> get_drive_info(GraphSession& session, std::string placeholder_email) {
  // A lambda gives the template one callable type to deduce for Decode.
  auto decode_user_body = [](std::string_view body) { return decode_user(body); };
  auto user =
      co_await read_account_record<GraphUser>(session, session.base_url() + "/me", kUserRequest, decode_user_body);
  if (!user) co_return fail(user.error());

  auto decode_drive_body = [](std::string_view body) { return decode_drive(body); };
  auto drive = co_await read_account_record<GraphDrive>(session, session.base_url() + "/me/drive", kDriveRequest,
                                                        decode_drive_body);
  // A failed drive read drops the user record already read, so the call yields either both records
  // folded or an error.
  if (!drive) co_return fail(drive.error());

  co_return make_drive_info(*user, *drive, placeholder_email);
}

std::string first_children_url(const GraphSession& session, const std::optional<std::string>& folder_id) {
  std::string url =
      folder_id ? session.item_url(*folder_id, "/children") : session.base_url() + "/me/drive/root/children";
  std::vector<std::pair<std::string, std::string>> query{{"$top", std::string(kBrowsePageSize)}};
  url.append("?").append(http::form_body(query));
  return url;
}

runtime::Task<Result<std::vector<OneDriveItem>>> list_folders(GraphSession& session,
                                                              std::optional<std::string> folder_id) {
  std::vector<OneDriveItem> items;
  std::string url = first_children_url(session, folder_id);
  for (bool first = true;; first = false) {
    auto outcome = co_await session.get(url, kFolderRequest);
    if (!outcome) co_return fail(outcome.error());
    // The first page is decoded whatever its status, so Graph's error object becomes an empty
    // page; a later page that failed ends the listing with the children read so far.
    if (!first && !is_success(outcome->status)) break;

    auto page = decode_drive_item_collection(outcome->body);
    if (!page) co_return fail(std::string(kFolderRequest.body_failure) + ": " + page.error());
    items.reserve(items.size() + page->value.size());
    for (const auto& child : page->value) items.push_back(make_item(child));

    if (!page->nextLink) break;
    // A next link off the origin fails the whole call, and the children already collected are
    // dropped with it.
    if (!session.same_origin(*page->nextLink)) {
      co_return fail(std::string(kFolderRequest.send_failure) + ": " + std::string(kOutsideGraph));
    }
    // The next link is requested as given, with no $top added again.
    url = std::move(*page->nextLink);
  }
  co_return items;
}

}  // namespace dupewise::graph
