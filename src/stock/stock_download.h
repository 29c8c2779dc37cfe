#pragma once
// Downloading a stock result into the My Media download folder.
#include "download/download_job.h"
#include "stock/stock_item.h"
#include "stock/stock_search.h"

namespace kv::stock {

// A "download" job labelled with the item's key, saving stock_file_name(item) into the
// services' library folder.
DownloadJob start_stock_download(const StockItem& item, const StockServices& services);

}  // namespace kv::stock
