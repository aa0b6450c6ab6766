import com.brightloom.vidir.VideoEngine;
import com.brightloom.vidir.exceptions.NotSupportedTemplateException;

import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicBoolean;

/**
 * Drives the engine's natives the way the Java service does and prints one
 * "result <name> <value>" line per observation for the test to check.
 *
 * Usage: RenderClient version [library]
 *        RenderClient api
 *        RenderClient render <templateFolder> <outputFolder>
 *        RenderClient race <templateFolder> <outputFolder>
 *        RenderClient burst <templateFolder> <outputFolder> <picture> <bursts>
 *        RenderClient pool <templateFolder> <outputFolder> <picture> <bursts>
 *        RenderClient unicode <templateFolder> <outputFolder> <picture>
 */
public final class RenderClient {
    private static void result(String name, Object value) {
        System.out.println("result " + name + " " + value);
        System.out.flush();
    }

    private static void api() {
        String id = VideoEngine.nCreateRenderProcess("/no/template", "/tmp/never.mp4", 7);
        result("idFormat", id.matches("[0-9]+-[0-9A-Za-z]{23}"));
        result("statusBeforeStart", "[" + VideoEngine.nRenderProcessStatus(id) + "]");
        result("progressBeforeStart", VideoEngine.nRenderProcessProgress(id));
        result("errorBeforeStart", VideoEngine.nRenderProcessError(id));
        result("infoBeforeStart", VideoEngine.nRenderProcessRenderedInfo(id));

        int sum = 0;
        sum += VideoEngine.nRenderProcessSetReplaceableJson(id, "[]");
        sum += VideoEngine.nRenderProcessSetReplaceableFiles(id, new String[] {"a.png", "b.mp4"});
        sum += VideoEngine.nRenderProcessSetDynamicAdaptVideo(id, true);
        sum += VideoEngine.nRenderProcessSetDynamicSubFiles(id, "{}");
        sum += VideoEngine.nRenderProcessSetDynamicSubTexts(id, "{}");
        sum += VideoEngine.nRenderProcessSetAssetPath(id, "/tmp/assets/");
        sum += VideoEngine.nRenderProcessSetVuzoVorudivPath(id, "/tmp/painter/");
        sum += VideoEngine.nRenderProcessSetDrawTextMode(id, 0);
        sum += VideoEngine.nRenderProcessSetFontDirPath(id, "/tmp/fonts/");
        sum += VideoEngine.nRenderProcessSetMusicFile(id, "/tmp/m.mp3", true);
        sum += VideoEngine.nRenderProcessSetMusicEnable(id, false);
        sum += VideoEngine.nRenderProcessSetMusicLoop(id, false);
        sum += VideoEngine.nRenderProcessSetMusicVolume(id, 0.5f);
        sum += VideoEngine.nRenderProcessSetMusicFadeoutDuration(id, 2);
        sum += VideoEngine.nRenderProcessSetRetainAudioOfVideo(id, true);
        sum += VideoEngine.nRenderProcessSetScript(id, "main.lua", "/tmp/lua/", "{}");
        sum += VideoEngine.nRenderProcessSetBitrateControl(id, 0.3f);
        sum += VideoEngine.nRenderProcessSetOutputRatio(id, 50);
        sum += VideoEngine.nRenderProcessSetAssetLoop(id, false);
        sum += VideoEngine.nRenderProcessEnableSourceManager(id, true);
        sum += VideoEngine.nRenderProcessSetSourceManagerCacheSize(id, 512);
        sum += VideoEngine.nRenderProcessSetSnapShotPath(id, "/tmp/snap/");
        sum += VideoEngine.nRenderProcessSetSnapShotFrames(id, new int[] {1, 5});
        sum += VideoEngine.nRenderProcessAddWatermark(id, new String[] {"/tmp/w.png"}, 1f, 2f, 0f, 1f, 1f, 1f);
        result("settersSum", sum);
        // JSON texts that do not parse are refused with 20004.
        result("badJson", VideoEngine.nRenderProcessSetReplaceableJson(id, "[{\"main_file\": }]") + ","
                + VideoEngine.nRenderProcessSetDynamicSubTexts(id, "[1,,2]") + ","
                + VideoEngine.nRenderProcessSetScript(id, "main.lua", "/tmp/lua/", "{\"a\":"));
        String track1 = VideoEngine.nRenderProcessAddAudioTrack(id, "/tmp/a.wav", false, 0f, 1f, 0f, 0f, 1f);
        String track2 = VideoEngine.nRenderProcessAddAudioTrack(id, "/tmp/a.wav", false, 0f, 1f, 0f, 0f, 1f);
        result("trackIdsDiffer", !track1.equals(track2) && track1.matches("[0-9]+-[0-9A-Za-z]{23}"));

        // Null arguments answer the failure values.
        result("nullCreate", "[" + VideoEngine.nCreateRenderProcess(null, "/tmp/x.mp4", 1) + "]");
        result("nullClipCreate", "[" + VideoEngine.nCreateRenderClipProcess(null, 1) + "]");
        result("nullId", VideoEngine.nRenderProcessSetMusicLoop(null, true));
        result("nullValue", VideoEngine.nRenderProcessSetReplaceableJson(id, null));
        result("nullScriptPart", VideoEngine.nRenderProcessSetScript(id, "m.lua", null, "{}"));
        result("nullArray", VideoEngine.nRenderProcessSetReplaceableFiles(id, null));
        result("nullElement", VideoEngine.nRenderProcessSetReplaceableFiles(id, new String[] {"a", null}));
        result("nullWatermarkFiles", VideoEngine.nRenderProcessAddWatermark(id, null, 0f, 0f, 0f, 0f, 1f, 1f));
        result("nullWatermarkFile", VideoEngine.nRenderProcessAddWatermark(id, new String[] {null}, 0f, 0f, 0f, 0f, 1f, 1f));
        result("nullFrames", VideoEngine.nRenderProcessSetSnapShotFrames(id, null));
        result("nullTrackPath", "[" + VideoEngine.nRenderProcessAddAudioTrack(id, null, false, 0f, 0f, 0f, 0f, 1f) + "]");
        result("nullStatus", "[" + VideoEngine.nRenderProcessStatus(null) + "]");
        result("nullProgress", VideoEngine.nRenderProcessProgress(null));
        result("nullError", VideoEngine.nRenderProcessError(null));
        result("nullInfo", "[" + VideoEngine.nRenderProcessRenderedInfo(null) + "]");
        result("nullStart", VideoEngine.nRenderProcessStart(null));
        VideoEngine.nRenderProcessRelease(null);

        // Unknown ids.
        result("unknownSetter", VideoEngine.nRenderProcessSetOutputRatio("no-such-id", 10));
        result("unknownStart", VideoEngine.nRenderProcessStart("no-such-id"));
        result("unknownTrack", "[" + VideoEngine.nRenderProcessAddAudioTrack("no-such-id", "/a", false, 0f, 0f, 0f, 0f, 1f) + "]");

        VideoEngine.nRenderProcessRelease(id);
        result("errorAfterRelease", VideoEngine.nRenderProcessError(id));
        result("statusAfterRelease", "[" + VideoEngine.nRenderProcessStatus(id) + "]");
        result("releasedId", id);
        VideoEngine.nRenderProcessRelease(id);
        result("done", true);
    }

    // Starts the render on this thread while another thread polls it.
    private static void renderAndPoll(String name, String id) throws InterruptedException {
        final List<String> statuses = new ArrayList<>();
        final List<Float> progress = new ArrayList<>();
        final AtomicBoolean running = new AtomicBoolean(true);
        Thread poller = new Thread(() -> {
            while (running.get()) {
                String s = VideoEngine.nRenderProcessStatus(id);
                if (statuses.isEmpty() || !statuses.get(statuses.size() - 1).equals(s)) statuses.add(s);
                progress.add(VideoEngine.nRenderProcessProgress(id));
                try {
                    Thread.sleep(2);
                } catch (InterruptedException e) {
                    return;
                }
            }
        });
        poller.start();
        int ret = VideoEngine.nRenderProcessStart(id);
        running.set(false);
        poller.join();
        boolean monotonic = true;
        for (int i = 1; i < progress.size(); ++i) {
            if (progress.get(i) < progress.get(i - 1)) monotonic = false;
        }
        result(name + ".start", ret);
        result(name + ".status", VideoEngine.nRenderProcessStatus(id));
        result(name + ".progress", VideoEngine.nRenderProcessProgress(id));
        result(name + ".error", VideoEngine.nRenderProcessError(id));
        result(name + ".info", VideoEngine.nRenderProcessRenderedInfo(id));
        result(name + ".polledStatuses", String.join(",", statuses));
        result(name + ".polledMonotonic", monotonic);
        VideoEngine.nRenderProcessRelease(id);
        result(name + ".errorAfterRelease", VideoEngine.nRenderProcessError(id));
    }

    private static void render(String template, String outputFolder) throws InterruptedException {
        String clip = VideoEngine.nCreateRenderClipProcess(outputFolder + "/clip.mp4", 3);
        result("clip.params", VideoEngine.nRenderClipProcessSetParams(clip, 64, 48, 25f));
        VideoEngine.nRenderProcessSetBitrateControl(clip, 0.1f);
        renderAndPoll("clip", clip);

        String tpl = VideoEngine.nCreateRenderProcess(template, outputFolder + "/template.mp4", 9);
        renderAndPoll("template", tpl);

        // An audio track whose file is missing fails the start.
        String track = VideoEngine.nCreateRenderProcess(template, outputFolder + "/track.mp4", 10);
        VideoEngine.nRenderProcessAddAudioTrack(track, outputFolder + "/no-such.wav", false, 0f, 0f, 0f, 0f, 1f);
        renderAndPoll("track", track);
    }

    // While the render runs: a second start and a release from other threads.
    private static void race(String template, String outputFolder) throws InterruptedException {
        final String id = VideoEngine.nCreateRenderProcess(template, outputFolder + "/race.mp4", 5);
        final int[] first = {-100};
        Thread starter = new Thread(() -> first[0] = VideoEngine.nRenderProcessStart(id));
        starter.start();
        String status = "";
        for (int i = 0; i < 10000 && !status.equals("start") && starter.isAlive(); ++i) {
            status = VideoEngine.nRenderProcessStatus(id);
            Thread.sleep(1);
        }
        result("race.sawStart", status.equals("start"));
        result("race.second", VideoEngine.nRenderProcessStart(id));
        VideoEngine.nRenderProcessRelease(id);
        result("race.statusAfterRelease", "[" + VideoEngine.nRenderProcessStatus(id) + "]");
        result("race.errorAfterRelease", VideoEngine.nRenderProcessError(id));
        starter.join();
        result("race.first", first[0]);
        result("done", true);
    }

    private static String replaceable(String picture, String title) {
        return "[{\"type\": 1, \"main_file\": \"" + picture + "\"}, {\"type\": 2, \"attr\": {\"text\": \""
                + title + "\", \"fill\": \"#FFD166\"}}]";
    }

    // One render per thread, all started at the same moment, each with its
    // own title; counts the renders that end whole.
    private static void burst(String template, String outputFolder, String picture, int bursts)
            throws Exception {
        final int threads = 8;
        int whole = 0;
        for (int b = 0; b < bursts; ++b) {
            final java.util.concurrent.CyclicBarrier together = new java.util.concurrent.CyclicBarrier(threads);
            final String[] outcome = new String[threads];
            Thread[] workers = new Thread[threads];
            for (int t = 0; t < threads; ++t) {
                final String name = outputFolder + "/burst" + b + "-" + t + ".mp4";
                final int index = t;
                workers[t] = new Thread(() -> {
                    String id = VideoEngine.nCreateRenderProcess(template, name, index);
                    VideoEngine.nRenderProcessSetReplaceableJson(id, replaceable(picture, "Job " + name.hashCode()));
                    VideoEngine.nRenderProcessSetOutputRatio(id, 25);
                    try {
                        together.await();
                    } catch (Exception e) {
                        return;
                    }
                    int ret = VideoEngine.nRenderProcessStart(id);
                    outcome[index] = ret + "," + VideoEngine.nRenderProcessStatus(id) + ","
                            + VideoEngine.nRenderProcessError(id);
                    VideoEngine.nRenderProcessRelease(id);
                });
                workers[t].start();
            }
            for (Thread w : workers) w.join();
            for (String o : outcome) {
                if ("0,end,0".equals(o)) ++whole;
                else result("burst.bad", o);
            }
        }
        result("burst.whole", whole + "/" + threads * bursts);
    }

    // Each burst a new pool of eight workers, made as its jobs are handed in:
    // the first workers start their renders while the pool still starts the
    // others, as a service's executors do.
    private static void pool(String template, String outputFolder, String picture, int bursts) throws Exception {
        final int jobs = 8;
        int whole = 0;
        for (int b = 0; b < bursts; ++b) {
            java.util.concurrent.ExecutorService workers = java.util.concurrent.Executors.newFixedThreadPool(jobs);
            List<java.util.concurrent.Future<String>> outcomes = new ArrayList<>();
            for (int t = 0; t < jobs; ++t) {
                final String name = outputFolder + "/pool" + b + "-" + t + ".mp4";
                final int index = t;
                outcomes.add(workers.submit(() -> {
                    String id = VideoEngine.nCreateRenderProcess(template, name, index);
                    VideoEngine.nRenderProcessSetReplaceableJson(id, replaceable(picture, "Job " + name.hashCode()));
                    VideoEngine.nRenderProcessSetOutputRatio(id, 25);
                    int ret = VideoEngine.nRenderProcessStart(id);
                    String outcome = ret + "," + VideoEngine.nRenderProcessStatus(id) + ","
                            + VideoEngine.nRenderProcessError(id);
                    VideoEngine.nRenderProcessRelease(id);
                    return outcome;
                }));
            }
            for (java.util.concurrent.Future<String> o : outcomes) {
                if ("0,end,0".equals(o.get())) ++whole;
                else result("pool.bad", o.get());
            }
            workers.shutdown();
        }
        result("pool.whole", whole + "/" + jobs * bursts);
    }

    // A picture path and a title beyond U+FFFF.
    private static void unicode(String template, String outputFolder, String picture) throws Exception {
        String id = VideoEngine.nCreateRenderProcess(template, outputFolder + "/unicode.mp4", 1);
        VideoEngine.nRenderProcessSetReplaceableJson(id, replaceable(picture, "Math \uD835\uDC00\uD835\uDC01\uD835\uDC02"));
        VideoEngine.nRenderProcessSetOutputRatio(id, 25);
        result("unicode.start", VideoEngine.nRenderProcessStart(id));
        result("unicode.status", VideoEngine.nRenderProcessStatus(id));
        result("unicode.info", VideoEngine.nRenderProcessRenderedInfo(id));
        VideoEngine.nRenderProcessRelease(id);
        // Strings come back as they went in, an unpaired half replaced.
        String back = VideoEngine.nCreateRenderProcess("\uD83D\uDE00", "x\uD835", 1);
        result("unicode.id", back.isEmpty() ? "empty" : "made");
        VideoEngine.nRenderProcessRelease(back);
        try {
            VideoEngine.nThrowException();
        } catch (NotSupportedTemplateException e) {
            result("unicode.declared", e.getMessage());
        }
    }

    public static void main(String[] args) throws Exception {
        if (args[0].equals("version")) {
            // A caller may load the library itself before the first call.
            if (args.length > 1) System.load(args[1]);
            result("version", VideoEngine.nCoreVersion());
        } else if (args[0].equals("api")) {
            api();
        } else if (args[0].equals("burst")) {
            burst(args[1], args[2], args[3], Integer.parseInt(args[4]));
        } else if (args[0].equals("pool")) {
            pool(args[1], args[2], args[3], Integer.parseInt(args[4]));
        } else if (args[0].equals("unicode")) {
            unicode(args[1], args[2], args[3]);
        } else if (args[0].equals("race")) {
            race(args[1], args[2]);
        } else {
            render(args[1], args[2]);
        }
    }
}
