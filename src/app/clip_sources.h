#pragma once
// Connects the engine to the clip sources that live in other folders (video through ffmpeg,
// text pages), which the engine itself does not depend on.
namespace kv {

class Engine;

// Installs the video player factory and the text page renderer. UI thread, once after the
// engine is made.
void connect_clip_sources(Engine& engine);

}  // namespace kv
