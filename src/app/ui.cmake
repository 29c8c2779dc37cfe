# The main window's UI and the frame update, in the app library.
target_sources(kv_app PRIVATE
  frame_update.cpp shell_app.cpp ui_common.cpp ui_menus.cpp ui_output.cpp ui_panels.cpp ui_shortcuts.cpp
  ui_status.cpp ui_transport.cpp ui_windows.cpp)
target_link_libraries(kv_app PUBLIC kv_shell kvdep::imgui PRIVATE SDL2::SDL2)

kv_test(app_ui SOURCES ui_test.cpp DEPS kv_app kv_gpu kvdep::imgui TIMEOUT 120)
kv_test(app_window SOURCES ui_window_test.cpp DEPS kv_app SDL2::SDL2 TIMEOUT 180)
target_compile_definitions(app_window_test PRIVATE KAVALEON_PROGRAM="$<TARGET_FILE:kavaleon>")
add_dependencies(app_window_test kavaleon)
