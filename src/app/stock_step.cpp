// The Online view's background work as the frame update sees it: the stock search, its
// thumbnails and the stock downloads; and the update check.
#include <algorithm>
#include <set>

#include "app/app.h"
#include "download/downloads.h"
#include "engine/engine.h"
#include "model/text_utf8.h"
#include "stock/stock_download.h"
#include "stock/stock_results.h"

namespace kv {
namespace {

// The limit itself is allowed: 400 textures stay untouched, and the 401st sets off the pruning.
constexpr std::size_t kMaxThumbTextures = 400;

// Past kMaxThumbTextures, keeps only the textures of the results on show (none without results).
void prune_thumbnail_textures(std::map<std::string, ThumbTexture>& textures,
                              const std::vector<stock::StockItem>& results) {
  if (textures.size() <= kMaxThumbTextures) return;
  std::set<std::string> shown;
  for (const stock::StockItem& item : results) shown.insert(stock::stock_item_key(item));
  // Erasing an entry runs its ThumbTexture destructor, which also frees the GUI registration.
  std::erase_if(textures, [&](const auto& entry) { return !shown.contains(entry.first); });
}

}  // namespace

ThumbTexture::ThumbTexture(gpu::Ref<WGPUTexture> texture, gpu::Ref<WGPUTextureView> view, GuiTextureId id,
                           std::shared_ptr<GuiTextures> gui)
    : texture_(std::move(texture)), view_(std::move(view)), id_(id), gui_(std::move(gui)) {}

// Zeroing the source's id passes on the duty to free: the moved-from object's destructor sees 0
// and leaves the registration alone.
ThumbTexture::ThumbTexture(ThumbTexture&& other) noexcept
    : texture_(std::move(other.texture_)),
      view_(std::move(other.view_)),
      id_(std::exchange(other.id_, 0)),
      gui_(std::move(other.gui_)) {}

ThumbTexture& ThumbTexture::operator=(ThumbTexture&& other) noexcept {
  // Without this check a self-move would free the registration that the object goes on using.
  if (this != &other) {
    // The old registration must be freed before id_ and gui_ are overwritten, as nothing else here
    // remembers it.
    if (id_ != 0 && gui_) gui_->free_texture(id_);
    texture_ = std::move(other.texture_);
    view_ = std::move(other.view_);
    id_ = std::exchange(other.id_, 0);
    gui_ = std::move(other.gui_);
  }
  return *this;
}

ThumbTexture::~ThumbTexture() {
  // Runs before the members are released, so the registration goes while the view and texture
  // still exist. An id of 0 means nothing is registered.
  if (id_ != 0 && gui_) gui_->free_texture(id_);
}

// The receiver doubles as the "search running" flag, so each way a search can end has to reset it.
bool App::stock_search_allowed() const { return !stock_search_rx && !utf8::trim_white_space(stock_query).empty(); }

void App::start_stock_search() {
  if (!stock_search_allowed()) return;
  // Stays empty for sources other than Pexels and Pixabay.
  std::string key;
  if (stock_source == stock::StockSource::Pexels) key = pexels_key;
  if (stock_source == stock::StockSource::Pixabay) key = pixabay_key;
  auto receiver = stock::spawn_stock_search(stock_services, stock_source, stock_kind, std::string(utf8::trim_white_space(stock_query)),
                                            std::move(key));
  // The receiver is still unset here, so the user can try again at once.
  if (!receiver) {
    stock_status = receiver.error();
    return;
  }
  stock_search_rx = std::move(*receiver);
  stock_status = "Searching " + std::string(stock::display_name(stock_source)) + "...";
}

void App::step_stock() {
  step_stock_search();
  step_stock_thumbnails();
  step_stock_downloads();
}

void App::step_stock_search() {
  if (!stock_search_rx) return;
  std::optional<stock::StockSearchReply> reply;
  const auto poll = stock_search_rx->try_receive(reply);
  // Pending leaves the receiver in place for the next frame. Any other outcome resets it first, so
  // the early returns below cannot leave the search marked as running.
  if (poll == OneShot<stock::StockSearchReply>::Receiver::Poll::Pending) return;
  stock_search_rx.reset();
  if (poll == OneShot<stock::StockSearchReply>::Receiver::Poll::Closed) {
    // A search thread that ended without its result must not keep the Search button disabled.
    stock_status = "The search stopped unexpectedly.";
    return;
  }
  stock::StockSearchResult& result = reply->result;
  // A failed search returns before any results are touched, so the earlier tiles and their
  // thumbnails stay.
  if (!result) {
    stock_status = result.error();
    return;
  }
  std::vector<stock::StockItem>& items = *result;
  stock_status = items.empty() ? std::string("No results. Try other words.")
                               : std::to_string(items.size()) + " results \u00b7 " +
                                     std::string(stock::licence_line(stock_source));
  // Replaces the whole map, so marks from earlier searches go unless the reply repeats them.
  stock_downloaded = std::move(reply->downloaded);
  std::vector<stock::ThumbRequest> requests = stock::queue_new_thumbnails(items, thumb_textures);
  stock_thumb_rx.reset();  // the old batch's workers stop after their current fetch
  // This also keeps items.front() valid below: a request can only come from an item.
  if (!requests.empty()) {
    // One search's hits all come from one source.
    const stock::ThumbFetchRules rules{stock_services.allow_plain_http,
                                       stock_services.local_stand_in(items.front().source)};
    auto receiver = stock::spawn_thumbnail_workers(std::move(requests), rules);
    if (receiver) {
      stock_thumb_rx = std::move(*receiver);
    } else {
      stock_status = receiver.error();
    }
  }
  // Moved last, because the status text, the thumbnail requests and the source lookup above all
  // read items.
  stock_results = std::move(items);
}

void App::step_stock_thumbnails() {
  if (!stock_thumb_rx) return;
  // Read before taking: a worker sends its last thumbnail before it counts itself out.
  const bool ended = stock_thumb_rx->finished();
  for (stock::ThumbResult& thumb : stock_thumb_rx->take_all()) {
    if (!engine) continue;  // nowhere to show them
    RgbaImage image{thumb.size[0], thumb.size[1], std::move(thumb.rgba)};
    Result<RenderTarget> target = RenderTarget::from_image(engine->gpu, image, "stock-" + thumb.key);
    if (!target) continue;  // the tile keeps its badge
    const GuiTextureId id = engine->gui_renderer->register_texture(target->view.get());
    // A key that is already present gets its value by move assignment, which frees the older
    // registration.
    thumb_textures.insert_or_assign(thumb.key, ThumbTexture(std::move(target->texture), std::move(target->view), id,
                                                            engine->gui_renderer));
  }
  if (ended) stock_thumb_rx.reset();
  // Pruning is reached only while a batch is being received. Without one, the early return above
  // skips it.
  prune_thumbnail_textures(thumb_textures, stock_results);
}

// Finished jobs are taken out of stock_downloads first, then handled one by one. Each success
// marks its item, makes sure the library folder is among the media folders and rescans. If several
// end in one frame, the last status text wins.
void App::step_stock_downloads() {
  std::vector<std::pair<std::string, DownloadState>> finished;
  take_finished_downloads(stock_downloads, finished);
  for (auto& [label, state] : finished) {
    if (state.kind == DownloadState::Kind::Failed) {
      // A cancel is the user's own doing, so it leaves the status as it was. The comparison
      // depends on the exact text the download code reports.
      if (state.error != "Cancelled") stock_status = state.error;
      continue;
    }
    // The label is the item's key, the same one start_stock_download_of compares, so it matches
    // the keys that come with a search reply.
    stock_downloaded[label] = state.path;
    const std::filesystem::path library = stock_services.library_folder();
    // The folder is added once however many downloads land in it. The rescan below still runs each
    // time to pick up the new file.
    if (std::find(media_folders.begin(), media_folders.end(), library) == media_folders.end()) {
      media_folders.push_back(library);
    }
    rescan_media();
    stock_status = "Saved to My Media - drag it into the grid.";
  }
}

void App::start_stock_download_of(std::size_t index) {
  // Ignores an index past the end of the current results, such as one from a longer list that has
  // since been replaced.
  if (index >= stock_results.size()) return;
  const stock::StockItem& item = stock_results[index];
  const std::string key = stock::stock_item_key(item);
  // Its worker may still write the last piece after a cancel: never two jobs for one file.
  if (std::any_of(stock_downloads.begin(), stock_downloads.end(), [&](const DownloadJob& job) { return job.label == key; })) {
    return;
  }
  stock_downloads.push_back(stock::start_stock_download(item, stock_services));
}

void App::cancel_stock_download(const std::string& label) {
  auto job = std::find_if(stock_downloads.begin(), stock_downloads.end(),
                          [&](const DownloadJob& j) { return j.label == label; });
  // Only raises a flag. The job stays in the list until it is taken as finished, and until then it
  // blocks a second download with the same label.
  if (job != stock_downloads.end()) job->progress->cancel = true;
}

void App::start_update_check() {
  // Guards only against a check already running. The back-off is not consulted, so a direct call
  // goes out even while automatic attempts wait.
  if (update_rx) return;
  auto receiver = update::spawn_update_check(update_site);
  if (!receiver) {
    update_status = receiver.error();
    // Without this, a check that cannot even start would be tried again on the next frame.
    update_backoff.failed(clock.now());
    return;
  }
  update_rx = std::move(*receiver);
  update_status = "Checking...";
}

void App::step_update_check() {
  // An automatic check needs three things: none running, one due by the settings, and no back-off
  // wait in progress.
  if (!update_rx && update::update_check_due(update_settings) && !update_backoff.waiting(clock.now())) {
    start_update_check();
  }
  if (!update_rx) return;
  std::optional<update::UpdateCheckResult> result;
  const auto poll = update_rx->try_receive(result);
  if (poll == OneShot<update::UpdateCheckResult>::Receiver::Poll::Pending) return;
  update_rx.reset();
  if (poll == OneShot<update::UpdateCheckResult>::Receiver::Poll::Closed) {
    // Turns a lost worker into an ordinary failure, so the branch below sets the status and the
    // back-off for both cases.
    result = fail("The update check stopped unexpectedly.");
  }
  // The first star opens the optional, and the test is on the result inside it. The optional is
  // filled on both paths that get here.
  if (!*result) {
    // The status keeps the failure; the next automatic attempt waits (a name lookup that fails at
    // once would otherwise send a request every frame).
    update_status = result->error();
    update_backoff.failed(clock.now());
    return;
  }
  update_backoff.succeeded();
  // Written only after a success, so a failed check stays due and only the back-off holds it. If
  // the time cannot be read, 0 is stored.
  update_settings.last_checked = update::unix_now().value_or(0);
  // Must be stored before is_newer_version, which is given only the settings.
  update_settings.latest = **result;
  if (std::optional<update::Available> newer = update::is_newer_version(update_settings)) {
    update_status = "Kavaleon " + newer->version + " is available.";
  } else {
    update_status = "You have the latest version.";
  }
}

}  // namespace kv
