package com.brightloom.vidir;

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
    public static native String nCreateRenderProcess(String templatePath, String outputPath, int key);
    public static native int nRenderProcessSetReplaceableJson(String renderId, String json);
    public static native int nRenderProcessSetReplaceableFiles(String renderId, String[] paths);
    public static native int nRenderProcessSetDynamicAdaptVideo(String renderId, boolean adapt);
    public static native int nRenderProcessSetDynamicSubFiles(String renderId, String json);
    public static native int nRenderProcessSetDynamicSubTexts(String renderId, String json);
    public static native int nRenderProcessSetAssetPath(String renderId, String dir);
    public static native int nRenderProcessSetVuzoVorudivPath(String renderId, String dir);
    public static native int nRenderProcessSetDrawTextMode(String renderId, int mode);
    public static native int nRenderProcessSetFontDirPath(String renderId, String dir);
    public static native int nRenderProcessSetMusicFile(String renderId, String path, boolean loop);
    public static native int nRenderProcessSetMusicEnable(String renderId, boolean enable);
    public static native int nRenderProcessSetMusicLoop(String renderId, boolean loop);
    public static native int nRenderProcessSetMusicVolume(String renderId, float volume);
    public static native int nRenderProcessSetMusicFadeoutDuration(String renderId, int seconds);
    public static native int nRenderProcessSetRetainAudioOfVideo(String renderId, boolean retain);
    public static native String nRenderProcessAddAudioTrack(String renderId, String path, boolean loop,
            float inPoint, float duration, float startTime, float endTime, float volume);
    public static native int nRenderProcessSetScript(String renderId, String mainFile, String luaDir,
            String luaData);
    public static native int nRenderProcessAddWatermark(String renderId, String[] files, float x1,
            float y1, float x2, float y2, float x3, float y3);
    public static native int nRenderProcessSetBitrateControl(String renderId, float factor);
    public static native int nRenderProcessSetOutputRatio(String renderId, int percent);
    public static native int nRenderProcessSetAssetLoop(String renderId, boolean loop);
    public static native int nRenderProcessEnableSourceManager(String renderId, boolean enable);
    public static native int nRenderProcessSetSourceManagerCacheSize(String renderId, int mebibytes);
    public static native int nRenderProcessSetSnapShotPath(String renderId, String dir);
    public static native int nRenderProcessSetSnapShotFrames(String renderId, int[] frames);
    public static native int nRenderProcessStart(String renderId);
    public static native String nRenderProcessStatus(String renderId);
    public static native float nRenderProcessProgress(String renderId);
    public static native int nRenderProcessError(String renderId);
    public static native String nRenderProcessRenderedInfo(String renderId);
    public static native void nRenderProcessRelease(String renderId);

    // Blank clips: started, polled and released like template renders.
    public static native String nCreateRenderClipProcess(String outputPath, int key);
    public static native int nRenderClipProcessSetParams(String renderId, int width, int height, float fps);

    // Image batches through filter templates, in a forked child. Start answers
    // 0 success, 1 failure, 2 no filter.
    public static native String nCreateRenderImageProcess(String[] images, String outputPath);
    public static native int nRenderImageProcessAddFilter(String processId, String filterDir);
    public static native int nRenderImageProcessAddWatermark(String processId, String[] files, float x1,
            float y1, float x2, float y2, float x3, float y3);
    public static native int nRenderImageProcessStart(String processId);
    public static native void nRenderImageProcessRelease(String processId);

    // Cuts of one video or GIF (type 1 GIF, 2 video), in a forked child. Create
    // answers the empty string for another type; start answers 0 or 1.
    public static native String nCreateRenderCutProcess(String sourcePath, String outputPath, int type);
    public static native int nRenderCutProcessSetSize(String processId, int width, int height);
    public static native int nRenderCutProcessSetBackgroundColor(String processId, String color);
    public static native int nRenderCutProcessSetFillType(String processId, int fillType);
    public static native int nRenderCutProcessSetTransform(String processId, int anchorX, int anchorY,
            int positionX, int positionY, float scale, float rotation);
    public static native int nRenderCutProcessSetStartTime(String processId, float seconds);
    public static native int nRenderCutProcessSetDuration(String processId, float seconds);
    public static native int nRenderCutProcessSetBitrateControl(String processId, float factor);
    public static native int nRenderCutProcessStart(String processId);
    public static native void nRenderCutProcessRelease(String processId);

    // Process-wide services.
    public static native void nRenderProcessInitLogger();
    public static native void nRenderProcessSetLoggerLevel(int level);
    public static native String nCoreVersion();
    // Leaves a pending NotSupportedTemplateException("template not supported").
    public static native void nThrowException();
}
