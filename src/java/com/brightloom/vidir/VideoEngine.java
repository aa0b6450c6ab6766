package com.brightloom.vidir;

/**
 * Native entry points of the Quorvane engine. The caller loads the engine's
 * shared library (System.load or System.loadLibrary) before the first call.
 *
 * A render is addressed by the render id that a create call returns: set its
 * options, start it (the call blocks until the forked render has ended),
 * poll status, progress, error code and rendered information from any thread,
 * and release it once the start has returned. Failures answer -1, the empty
 * string or 0.0.
 */
public final class VideoEngine {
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
}
