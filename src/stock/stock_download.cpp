/*
 * Starts the download of one search hit, deriving its label, folder, file name and plain-HTTP
 * permission from the item and services.
 */
#include "stock/stock_download.h"

#include "download/downloads.h"

namespace kv::stock {

DownloadJob start_stock_download(const StockItem& item, const StockServices& services) {
  return spawn_stock_download(stock_item_key(item), services.library_folder(), stock_file_name(item),
                              item.download_url, services.plain_http_for_hit(item.source, item.download_url));
}

}  // namespace kv::stock
