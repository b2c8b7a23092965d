/*
 * Registers two commands. get_app_info answers at once with a default-built AppInfo, written as an
 * object of version, engine and status. get_region requests /json/ from the service under
 * settings.geo_url and answers with the country name it reports.
 */
#include "application/app_info.hpp"

#include <boost/json/parse.hpp>

#include "http/client.hpp"

namespace dupewise::shell {

void write_json(json::Writer& out, const AppInfo& info) {
  out.begin_object();
  out.key("version").string(info.version);
  out.key("engine").string(info.engine);
  out.key("status").string(info.status);
  out.end_object();
}

// Only a body that is not JSON fails. Valid JSON that is not an object, or that has no string
// country_name, answers "Global".
Result<std::string> region_from_body(std::string_view body) {
  boost::system::error_code ec;
  auto value = boost::json::parse(body, ec);
  if (ec) return fail("error decoding response body: " + ec.message());
  if (const auto* object = value.if_object()) {
    if (const auto* country = object->if_contains("country_name"); country != nullptr && country->is_string()) {
      return std::string(country->get_string());
    }
  }
  return std::string("Global");
}

runtime::Task<Result<std::string>> fetch_region(const Settings& settings) {
  http::Client client;
  http::Request request;
  request.url = settings.geo_url + "/json/";
  auto response = co_await client.send(std::move(request));
  // A failed request passes its error on unchanged.
  if (!response) co_return fail(response.error());
  co_return region_from_body(response->body);
}

void register_app_info_commands(CommandTable& table) {
  table.add_sync("get_app_info", [](Context&) -> Result<AppInfo> { return AppInfo{}; });
  table.add_async("get_region", [](Context& ctx) { return fetch_region(ctx.settings); });
}

}  // namespace dupewise::shell
