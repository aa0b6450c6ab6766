// Native API of the render process: a caller-owned handle slot (unsigned
// long) holds the address of a RenderProcessData record, or 0 when empty.
// Create the record, store options with the setters, start the render (it
// runs in a forked child and the call returns when the child has ended),
// poll status, progress, error and rendered information from any thread, and
// release the record once the start has returned.
//
// Setters return 0, or -1 on an empty slot (the two dynamic-sub setters 1);
// the setters of JSON texts return 20004 for a text that does not parse.
//
// Error codes (ve_render_process_error, the JNI's nRenderProcessError): the
// VeErrorCode values below; docs/error-codes.md says what each means (the
// documented_error_codes test checks the two against each other).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "common/QVCommon.h"
#include "project/AudioTrackInfo.h"
#include "tasks/Watermark.h"

// Some functions below take and return standard containers across C
// linkage; they are only ever called from C++.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif

extern "C" {

enum VeErrorCode {
    VE_OK = 0,
    VE_ERROR_FAILED = -1,
    VE_ERROR_PROCESS = 1,
    VE_ERROR_TEMPLATE = 20001,
    VE_ERROR_MUX = 20002,
    VE_ERROR_OUTPUT = 20003,
    VE_ERROR_JSON = 20004,
    VE_ERROR_FONT = 20005,
    VE_ERROR_MUSIC = 20006,
    VE_ERROR_WRITE = 20007,
    VE_ERROR_FFMPEG = 20008,
    VE_ERROR_CANCELLED = 20009,
    VE_ERROR_WRITER_INPUT = 20020,
    VE_ERROR_WRITER_ENCODE = 20021,
    VE_ERROR_FORK = 20040,
    VE_ERROR_START_DEADLINE = 20041,
    VE_ERROR_STALL_DEADLINE = 20042,
    VE_ERROR_QUEUE = 20043,
    VE_ERROR_SCRIPT_TIME = 20050,
    VE_ERROR_SCRIPT_MAIN = 20051,
    VE_ERROR_DELEGATE = 20070,
    VE_ERROR_SHADER = 20080,
};

// A new template-render record in the slot (the slot's old value is
// overwritten, not released); the key is not used. -1 for a null argument.
VE_EXPORT int ve_create_render_process(unsigned long* handle, const char* templatePath,
                                       const char* outputPath, int key);
// Frees the record and empties the slot; a running child is never signalled.
VE_EXPORT void ve_render_process_release(unsigned long* handle);

VE_EXPORT int ve_render_process_set_replaceable_json(unsigned long* handle,
                                                     const std::string& json, bool adaptVideo);
VE_EXPORT int ve_render_process_set_advance_replaceable_json(unsigned long* handle,
                                                             const std::string& json);
VE_EXPORT int ve_render_process_set_replaceable_files(unsigned long* handle,
                                                      const std::vector<std::string>& files,
                                                      bool adaptVideo);
VE_EXPORT int ve_render_process_set_dynamic_adapt_video(unsigned long* handle, bool adaptVideo);
VE_EXPORT int ve_render_process_set_dynamic_sub_files(unsigned long* handle,
                                                      const std::string& json);
VE_EXPORT int ve_render_process_set_dynamic_sub_texts(unsigned long* handle,
                                                      const std::string& json);
VE_EXPORT int ve_render_process_set_asset_path(unsigned long* handle, const std::string& dir);
VE_EXPORT int ve_render_process_set_vuzovorudiv_path(unsigned long* handle,
                                                     const std::string& dir);
// Stores 1 for any non-zero mode.
VE_EXPORT int ve_render_process_set_draw_text_mode(unsigned long* handle, int mode);
VE_EXPORT int ve_render_process_set_music_path(unsigned long* handle, const std::string& path,
                                               bool loop);
VE_EXPORT int ve_render_process_set_music_enable(unsigned long* handle, bool enable);
VE_EXPORT int ve_render_process_set_music_loop(unsigned long* handle, bool loop);
VE_EXPORT int ve_render_process_set_music_fadeout_duration(unsigned long* handle, int seconds);
VE_EXPORT int ve_render_process_set_music_volume(unsigned long* handle, float volume);
VE_EXPORT int ve_render_process_set_snapshot_dir(unsigned long* handle, const std::string& dir);
VE_EXPORT int ve_render_process_set_snapshot_frames(unsigned long* handle,
                                                    const std::vector<int>& frames);
VE_EXPORT int ve_render_process_set_font_dir(unsigned long* handle, const std::string& dir);
VE_EXPORT int ve_render_process_set_bitrate_control(unsigned long* handle, float factor);
VE_EXPORT int ve_render_process_set_retain_audio_of_video(unsigned long* handle, bool retain);
VE_EXPORT int ve_render_process_set_use_hardware_encoder(unsigned long* handle, bool use);
VE_EXPORT int ve_render_process_set_output_ratio(unsigned long* handle, int percent);
// Drawing pipelines of the render child: 0 (the default) lets the engine
// choose from the CPUs, the memory budget and the frames; 1 draws every frame
// in order in the child; a larger count asks for that many.
VE_EXPORT int ve_render_process_set_drawing_pipelines(unsigned long* handle, int count);
VE_EXPORT int ve_render_process_enable_source_manager(unsigned long* handle, long long bytes);
VE_EXPORT int ve_render_process_set_loop_asset(unsigned long* handle, bool loop);
VE_EXPORT int ve_render_process_set_audio_tracks(
    unsigned long* handle, const std::vector<Quorvane::Public::AudioTrackInfo>& tracks);
// Appends a watermark after whatever the list holds.
VE_EXPORT int ve_render_process_add_watermark(unsigned long* handle,
                                              const std::vector<std::string>& files, float x,
                                              float y, float start, float duration, float scaleX,
                                              float scaleY);

// "init" before the start, then the status texts of the protocol; null on an
// empty slot. The text stays valid for the life of the process.
VE_EXPORT const char* ve_render_process_status(unsigned long* handle);
// 0.0 on an empty slot.
VE_EXPORT float ve_render_process_progress(unsigned long* handle);
// -1 on an empty slot.
VE_EXPORT int ve_render_process_error(unsigned long* handle);
// A copy; empty on an empty slot.
VE_EXPORT std::map<std::string, std::string> ve_render_process_rendered_info(
    unsigned long* handle);

// Runs the render in a forked child and returns when the child has ended:
// 0 when the child exited with code 0, or ended reaped elsewhere with a
// report that stands (read the status for the outcome), -1 on an empty slot
// or when the child crashed, 20043 when the queue cannot be made, 20040 when
// the fork fails (the error query answers the same code). The callback (may be null) receives "start",
// "update", "end", "fail", "cancel" or "crash"; it must return quickly and
// must not release the record.
VE_EXPORT int ve_render_process_start(unsigned long* handle,
                                      void (*callback)(unsigned long* handle,
                                                       const char* status));
// Loads the system fonts into the process-wide font registry.
VE_EXPORT int ve_render_process_load_sys_font();

}  // extern "C"

#if defined(__clang__)
#pragma clang diagnostic pop
#endif

// Functions exported under their typed (mangled) names.
// A new blank-clip record; the key is its project id.
VE_EXPORT int ve_create_render_clip_process(unsigned long* handle, const char* outputPath,
                                            int key);
VE_EXPORT int ve_render_process_set_lua_main_file(unsigned long* handle, std::string path);
VE_EXPORT int ve_render_process_set_lua_dir(unsigned long* handle, std::string dir);
VE_EXPORT int ve_render_process_set_lua_data(unsigned long* handle, std::string data);
// Replaces the watermark list.
VE_EXPORT int ve_render_process_set_watermarks(unsigned long* handle,
                                               std::vector<Quorvane::Core::Watermark> watermarks);
VE_EXPORT int ve_render_clip_process_set_params(unsigned long* handle, int width, int height,
                                                float fps);
// True when both texts are non-null and equal.
VE_EXPORT bool ve_msg_key_compare(const char* a, const char* b);
