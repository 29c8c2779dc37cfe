# The main window's UI and the frame update: the toolkit side of the application.
kv_library(app_ui
  SOURCES frame_update.cpp shell_app.cpp look.cpp ui_ai_bar.cpp ui_ai_models.cpp ui_artnet.cpp ui_audio.cpp ui_cell_menu.cpp ui_clip_grid.cpp
    ui_common.cpp ui_effect_chain.cpp ui_icons.cpp ui_inspector.cpp ui_isf_inputs.cpp ui_layer_header.cpp ui_library.cpp
    ui_library_media.cpp ui_library_support.cpp ui_menus.cpp
    ui_midi.cpp ui_midi_learn.cpp ui_output.cpp ui_panels.cpp ui_shortcuts.cpp ui_status.cpp ui_stock_browser.cpp ui_text_clip.cpp ui_transport.cpp
    ui_widgets.cpp ui_windows.cpp
  DEPS kv_app kv_shell kv_text kvdep::imgui
  PRIVATE_DEPS kv_audio_sdl2 kv_midi_rtmidi kv_isf kvdep::freetype SDL2::SDL2)

kv_test(app_ui SOURCES ui_test.cpp ui_texts_test.cpp look_test.cpp ui_ai_test.cpp ui_audio_test.cpp ui_artnet_test.cpp ui_inspector_test.cpp ui_midi_test.cpp ui_library_test.cpp DEPS kv_app_ui kv_gpu kv_midi_testing kvdep::imgui
  TIMEOUT 120)
# Window tests drive the real pointer of their private X server through XTest. Each step of one
# waits for what it needs as long as a loaded machine may take: their time-outs leave room for that.
find_package(X11 REQUIRED)
# Window tests whose shows hold ISF clips answer as the test render child too.
kv_test(app_window SOURCES ui_window_test.cpp ui_artnet_window_test.cpp ui_grid_window_test.cpp ui_library_window_test.cpp
  x_pointer.cpp
  ${PROJECT_SOURCE_DIR}/src/engine/test_render_child_main.cpp
  DEPS kv_app_ui SDL2::SDL2 X11::X11 X11::Xtst TIMEOUT 600)
target_compile_definitions(app_window_test PRIVATE KAVALEON_PROGRAM="$<TARGET_FILE:kavaleon>")
add_dependencies(app_window_test kavaleon)

kv_test(app_audio_window SOURCES ui_audio_window_test.cpp DEPS kv_app_ui kv_audio_testing SDL2::SDL2 TIMEOUT 600)

kv_test(app_inspector_window SOURCES ui_inspector_window_test.cpp ${PROJECT_SOURCE_DIR}/src/engine/test_render_child_main.cpp DEPS kv_app_ui kv_gpu SDL2::SDL2 TIMEOUT 600)
kv_test(app_midi_window SOURCES ui_midi_window_test.cpp DEPS kv_app_ui kv_midi_testing SDL2::SDL2 TIMEOUT 600
  RESOURCE_LOCK jack_clients)
kv_test(app_stock_window SOURCES ui_stock_window_test.cpp x_pointer.cpp
  DEPS kv_app_ui kvdep::httplib OpenImageIO::OpenImageIO SDL2::SDL2 X11::X11 X11::Xtst TIMEOUT 600)
kv_test(app_ai_window SOURCES ui_ai_window_test.cpp x_pointer.cpp ${PROJECT_SOURCE_DIR}/src/engine/test_render_child_main.cpp
  DEPS kv_app_ui kv_gpu kv_midi_testing kvdep::httplib OpenImageIO::OpenImageIO SDL2::SDL2 X11::X11 X11::Xtst TIMEOUT 600)
kv_test(app_services_window SOURCES ui_services_window_test.cpp x_pointer.cpp
  DEPS kv_app_ui kvdep::httplib kvdep::archive OpenImageIO::OpenImageIO SDL2::SDL2 X11::X11 X11::Xtst TIMEOUT 600)
