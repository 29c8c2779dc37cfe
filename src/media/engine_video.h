#pragma once
// Video clips for the compositor: the engine's VideoPlayer interface over the ffmpeg player.
#include "engine/engine.h"

namespace kv::media {

// For Engine::video_factory: a player for a clip whose source is a video (none for others).
// Each player decodes on its own threads and uploads the newest due frame into its "video"
// texture when the engine asks. Until its first frame, a player shows the last picture of the
// layer's previous trigger of the same file, or of the player it replaces; call the factory
// while that player still exists (the engine drops unused players at the end of the frame).
// UI thread only.
VideoPlayerFactory ffmpeg_video_factory();

}  // namespace kv::media
