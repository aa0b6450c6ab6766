package com.brightloom.vidir;

import com.brightloom.vidir.exceptions.NotSupportedTemplateException;

/**
 * Native entry points of the Quorvane engine.
 *
 * The class loads the engine's shared library when it is first used: the file
 * named by the system property "quorvane.library" (for example
 * -Dquorvane.library=/usr/local/lib/libquorvane.so), else the file named by
 * the environment variable QUORVANE_LIBRARY, else "quorvane" from
 * java.library.path (System.loadLibrary). A library the caller has already
 * loaded itself (System.load) is used as it is.
 *
 * A render is addressed by the render id that a create call returns: set its
 * options, start it (the call blocks until the forked render has ended),
 * poll status, progress, error code and rendered information from any thread,
 * and release it once the start has returned. Failures answer -1, the empty
 * string or 0.0.
 *
 * Threads: every method may be called from any thread, and renders of
 * different ids may be created, set, started, polled and released on many
 * threads at once. For one id, set its options before its start (options set
 * later do not reach that render); poll it from any number of threads while
 * it runs; release it once, after its start has returned. Strings are passed
 * as Java wrote them (characters beyond U+FFFF included); an unpaired
 * surrogate reaches the engine as U+FFFD.
 */
public final class VideoEngine {
    /** System property naming the library file. */
    public static final String LIBRARY_PROPERTY = "quorvane.library";
    /** Environment variable naming the library file. */
    public static final String LIBRARY_ENVIRONMENT = "QUORVANE_LIBRARY";

    static {
        String path = System.getProperty(LIBRARY_PROPERTY);
        if (path == null || path.isEmpty()) path = System.getenv(LIBRARY_ENVIRONMENT);
        try {
            if (path != null && !path.isEmpty()) {
                System.load(path);
            } else {
                System.loadLibrary("quorvane");
            }
        } catch (UnsatisfiedLinkError notFound) {
            // A caller that loaded the library itself keeps working.
            try {
                nCoreVersion();
            } catch (UnsatisfiedLinkError notLoaded) {
                throw notFound;
            }
        }
    }

    private VideoEngine() {}

    // Template renders.
    /**
     * Creates a template render.
     * @param templatePath the template folder
     * @param outputPath the video file to write
     * @param key unused; any value
     * @return the render id, or "" when a path is null
     */
    public static native String nCreateRenderProcess(String templatePath, String outputPath, int key);
    /**
     * Sets the replacement JSON (pictures, videos, texts of the template's slots).
     * @return 0; 20004 when the text does not parse (it is kept, and the start fails); -1 for an unknown id
     */
    public static native int nRenderProcessSetReplaceableJson(String renderId, String json);
    /**
     * Appends files for the replaceable slots, in slot order.
     * @return 0, or -1 for an unknown id or a null array or element
     */
    public static native int nRenderProcessSetReplaceableFiles(String renderId, String[] paths);
    /**
     * Fits user videos to their slots' durations.
     * @return 0, or -1 for an unknown id
     */
    public static native int nRenderProcessSetDynamicAdaptVideo(String renderId, boolean adapt);
    /**
     * Sets the dynamic sub-image JSON.
     * @return 0; 20004 when the text does not parse; -1 for an unknown id
     */
    public static native int nRenderProcessSetDynamicSubFiles(String renderId, String json);
    /**
     * Sets the dynamic sub-text JSON.
     * @return 0; 20004 when the text does not parse; -1 for an unknown id
     */
    public static native int nRenderProcessSetDynamicSubTexts(String renderId, String json);
    /**
     * Sets the folder where the render writes its text pictures (with or without a trailing slash); the render removes what it wrote there when it ends.
     * @return 0, or -1 for an unknown id
     */
    public static native int nRenderProcessSetAssetPath(String renderId, String dir);
    /**
     * Sets the folder of the external text painter (with or without a trailing slash).
     * @return 0, or -1 for an unknown id
     */
    public static native int nRenderProcessSetVuzoVorudivPath(String renderId, String dir);
    /**
     * Chooses who draws replaced texts: 1 the engine, 0 the external painter.
     * @return 0, or -1 for an unknown id
     */
    public static native int nRenderProcessSetDrawTextMode(String renderId, int mode);
    /**
     * Sets an extra font folder (with or without a trailing slash).
     * @return 0, or -1 for an unknown id
     */
    public static native int nRenderProcessSetFontDirPath(String renderId, String dir);
    /**
     * Sets the music file and whether it loops.
     * @return 0, or -1 for an unknown id
     */
    public static native int nRenderProcessSetMusicFile(String renderId, String path, boolean loop);
    /**
     * Switches the music on or off.
     * @return 0, or -1 for an unknown id
     */
    public static native int nRenderProcessSetMusicEnable(String renderId, boolean enable);
    /**
     * Sets whether the music loops.
     * @return 0, or -1 for an unknown id
     */
    public static native int nRenderProcessSetMusicLoop(String renderId, boolean loop);
    /**
     * Sets the music volume (1.0 unchanged).
     * @return 0, or -1 for an unknown id
     */
    public static native int nRenderProcessSetMusicVolume(String renderId, float volume);
    /**
     * Sets the music's fade-out at the end, in seconds.
     * @return 0, or -1 for an unknown id
     */
    public static native int nRenderProcessSetMusicFadeoutDuration(String renderId, int seconds);
    /**
     * Keeps the audio of user videos in the output.
     * @return 0, or -1 for an unknown id
     */
    public static native int nRenderProcessSetRetainAudioOfVideo(String renderId, boolean retain);
    /**
     * Adds an audio track: times in seconds, volume 1.0 unchanged.
     * @return the track's id, or "" for an unknown id or a null path
     */
    public static native String nRenderProcessAddAudioTrack(String renderId, String path, boolean loop,
            float inPoint, float duration, float startTime, float endTime, float volume);
    /**
     * Sets the Lua main file, its folder (with or without a trailing slash) and its data text.
     * @return 0; 20004 when the data is JSON that does not parse; -1 for an unknown id
     */
    public static native int nRenderProcessSetScript(String renderId, String mainFile, String luaDir,
            String luaData);
    /**
     * Adds a watermark: its picture files, position (x1, y1), start x2 and duration y2 in seconds, scale (x3, y3).
     * @return 0, or -1 for an unknown id or a null array
     */
    public static native int nRenderProcessAddWatermark(String renderId, String[] files, float x1,
            float y1, float x2, float y2, float x3, float y3);
    /**
     * Sets the encoder's bit-rate factor; 0 or less keeps the default.
     * @return 0, or -1 for an unknown id
     */
    public static native int nRenderProcessSetBitrateControl(String renderId, float factor);
    /**
     * Sets the output size in percent of the template's.
     * @return 0, or -1 for an unknown id
     */
    public static native int nRenderProcessSetOutputRatio(String renderId, int percent);
    /**
     * Sets whether user videos shorter than their slot loop.
     * @return 0, or -1 for an unknown id
     */
    public static native int nRenderProcessSetAssetLoop(String renderId, boolean loop);
    /**
     * Switches the source cache on or off.
     * @return 0, or -1 for an unknown id
     */
    public static native int nRenderProcessEnableSourceManager(String renderId, boolean enable);
    /**
     * Sets the source cache's size in MiB.
     * @return 0, or -1 for an unknown id
     */
    public static native int nRenderProcessSetSourceManagerCacheSize(String renderId, int mebibytes);
    /**
     * Sets the prefix of snapshot file names.
     * @return 0, or -1 for an unknown id
     */
    public static native int nRenderProcessSetSnapShotPath(String renderId, String dir);
    /**
     * Sets the frames to snapshot (replaces earlier ones).
     * @return 0, or -1 for an unknown id or a null array
     */
    public static native int nRenderProcessSetSnapShotFrames(String renderId, int[] frames);
    /**
     * Renders in a forked child; blocks until the child has ended. Poll the status and error from other threads meanwhile; a second start of a running id is refused.
     * @return 0 when the child exited normally (read the status and error code for the outcome; a child that exited without its result is reported from its exit: "end" with its output in place, else a failure with error -1), -1 when it was ended by a signal or a deadline or the id is unknown, 20040 when it could not be forked, 20043 when its message queue could not be made (status "fail")
     */
    public static native int nRenderProcessStart(String renderId);
    /**
     * The status: "" before the start, "init" from the start until the child reports, then "start", and finally "end", "fail", "cancel" or "crash".
     * @return the status, or "" for an unknown id
     */
    public static native String nRenderProcessStatus(String renderId);
    /**
     * The progress, 0.0 to 1.0.
     * @return the progress, or 0.0 for an unknown id
     */
    public static native float nRenderProcessProgress(String renderId);
    /**
     * The error code of the render (0 success; the codes are listed in the README).
     * @return the code, or -1 before the start and for an unknown id
     */
    public static native int nRenderProcessError(String renderId);
    /**
     * The rendered information as one JSON object of strings (timings, failed replacements).
     * @return the JSON text, "{}" before the render reported, or "" for an unknown id
     */
    public static native String nRenderProcessRenderedInfo(String renderId);
    /**
     * Frees the render and forgets its id. Call it once, after the start has returned.
     */
    public static native void nRenderProcessRelease(String renderId);

    // Blank clips: started, polled and released like template renders.
    /**
     * Creates a blank clip render, started, polled and released like a template render.
     * @param outputPath the video file to write
     * @param key the clip's key
     * @return the render id, or "" when the path is null
     */
    public static native String nCreateRenderClipProcess(String outputPath, int key);
    /**
     * Sets the blank clip's size and frame rate.
     * @return 0, or -1 for an unknown id
     */
    public static native int nRenderClipProcessSetParams(String renderId, int width, int height, float fps);

    // Image batches through filter templates, in a forked child. Start answers
    // 0 success, 1 failure, 2 no filter; the cause of a failure is only in the
    // log (docs/image-and-cut.md lists its lines).
    /**
     * Creates an image batch: each image goes through the filter templates into the output folder.
     * Images are png, jpg, jpeg, psd, bmp or tga of at most 4096 pixels a side; others are left out.
     * The output folder must not be the folder of an image (an output never replaces an input).
     * @return the process id
     */
    public static native String nCreateRenderImageProcess(String[] images, String outputPath);
    /**
     * Adds a filter template folder. A folder that is missing or holds no filter template fails
     * the start, which then writes nothing.
     * @return 0, or 1 for an unknown id
     */
    public static native int nRenderImageProcessAddFilter(String processId, String filterDir);
    /**
     * Adds a watermark (as for renders).
     * @return 0, or 1 for an unknown id
     */
    public static native int nRenderImageProcessAddWatermark(String processId, String[] files, float x1,
            float y1, float x2, float y2, float x3, float y3);
    /**
     * Runs the batch in a forked child; blocks until it has ended. A failure (an image that is no
     * picture, an unusable filter, an output onto an input) answers 1; the log names the cause.
     * @return 0 success, 1 failure or unknown id, 2 no filter
     */
    public static native int nRenderImageProcessStart(String processId);
    /**
     * Frees the image process. Call it once, after the start has returned.
     */
    public static native void nRenderImageProcessRelease(String processId);

    // Cuts of one video or GIF (type 1 GIF, 2 video), in a forked child, into
    // an MP4. Create answers the empty string for another type; start answers
    // 0 or 1, and the cause of a failure is only in the log.
    /**
     * Creates a cut of one video or GIF into an MP4 (H.264, with the video's own sound).
     * @param sourcePath the video or GIF; never the output
     * @param outputPath the MP4 to write; its name must end in .mp4
     * @param type the kind of the source: 1 an animated GIF, 2 a video
     * @return the process id, or "" for another type
     */
    public static native String nCreateRenderCutProcess(String sourcePath, String outputPath, int type);
    /**
     * Sets the cut's output frame. Without it the frame is the source's picture as it plays (a
     * portrait video stored turned gives a portrait frame). The source keeps its natural size in
     * the frame unless a fill type is set.
     * @return 0, or -1 for an unknown id
     */
    public static native int nRenderCutProcessSetSize(String processId, int width, int height);
    /**
     * Sets the background colour.
     * @return 0, or 1 for an unknown id
     */
    public static native int nRenderCutProcessSetBackgroundColor(String processId, String color);
    /**
     * Sets how the source fills the output frame, centred: 0 covers it, 1 fits inside it, 2 fits its
     * width, 3 its height.
     * @return 0, or 1 for an unknown id
     */
    public static native int nRenderCutProcessSetFillType(String processId, int fillType);
    /**
     * Sets anchor, position, scale and rotation of the source.
     * @return 0, or -1 for an unknown id
     */
    public static native int nRenderCutProcessSetTransform(String processId, int anchorX, int anchorY,
            int positionX, int positionY, float scale, float rotation);
    /**
     * Sets the offset into the source at which the cut begins, as a negative number of seconds:
     * -3 starts 3 s into the source. Positive values are taken as 0.
     * @return 0, or -1 for an unknown id
     */
    public static native int nRenderCutProcessSetStartTime(String processId, float seconds);
    /**
     * Sets the cut's duration, in seconds; 0 or less runs to the end of the source.
     * @return 0, or -1 for an unknown id
     */
    public static native int nRenderCutProcessSetDuration(String processId, float seconds);
    /**
     * Sets the encoder's bit-rate factor.
     * @return 0, or -1 for an unknown id
     */
    public static native int nRenderCutProcessSetBitrateControl(String processId, float factor);
    /**
     * Runs the cut in a forked child; blocks until it has ended. Only 0 or 1 tells the outcome: the
     * log names the cause of a failure.
     * @return 0 success, 1 failure, -1 for an unknown id
     */
    public static native int nRenderCutProcessStart(String processId);
    /**
     * Frees the cut process. Call it once, after the start has returned.
     */
    public static native void nRenderCutProcessRelease(String processId);

    // Process-wide services.
    /**
     * Sets up the engine's logging (once per process; later calls do nothing).
     */
    public static native void nRenderProcessInitLogger();
    /**
     * Sets the log threshold, 1 trace to 6 fatal (clamped); forked renders inherit it.
     */
    public static native void nRenderProcessSetLoggerLevel(int level);
    /**
     * The engine's version text.
     * @return the version
     */
    public static native String nCoreVersion();
    /**
     * Throws NotSupportedTemplateException("template not supported").
     * @throws NotSupportedTemplateException always
     */
    public static native void nThrowException() throws NotSupportedTemplateException;
}
