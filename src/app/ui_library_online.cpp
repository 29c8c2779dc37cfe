// The library's Online view: the stock browser's place in the library body.
#include "app/ui_library.h"
#include "app/ui_stock.h"

namespace kv::ui {

void library_online_view(App& app) { stock_online_view(app); }

}  // namespace kv::ui
