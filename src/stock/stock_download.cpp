#include "stock/stock_download.h"

#include "download/downloads.h"

namespace kv::stock {

DownloadJob start_stock_download(const StockItem& item, const StockServices& services) {
  return spawn_stock_download(stock_item_key(item), services.library_folder(), stock_file_name(item),
                              item.download_url, services.allow_plain_http);
}

}  // namespace kv::stock
