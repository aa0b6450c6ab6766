import com.brightloom.vidir.VideoEngine;

/**
 * Drives the image-process, cut-process and process-wide natives and prints
 * one "result <name> <value>" line per observation for the test to check.
 *
 * Usage: ProcessClient <filterFolder> <image> <outputFolder> <clip>
 */
public final class ProcessClient {
    private static void result(String name, Object value) {
        System.out.println("result " + name + " " + value);
        System.out.flush();
    }

    public static void main(String[] args) {
        String filter = args[0];
        String image = args[1];
        String out = args[2];
        String clip = args[3];
        result("pid", ProcessHandle.current().pid());
        result("version", VideoEngine.nCoreVersion());

        // Image process: refused without a filter, rendered with one.
        String images = VideoEngine.nCreateRenderImageProcess(new String[] {image}, out);
        result("imageIdDecimal", images.matches("[0-9]+"));
        result("imageNoFilter", VideoEngine.nRenderImageProcessStart(images));
        result("imageAddFilter", VideoEngine.nRenderImageProcessAddFilter(images, filter));
        result("imageAddWatermark", VideoEngine.nRenderImageProcessAddWatermark(images, new String[] {image},
                0f, 0f, 0f, 0f, 0.1f, 0.1f));
        result("imageStart", VideoEngine.nRenderImageProcessStart(images));
        VideoEngine.nRenderImageProcessRelease(images);
        VideoEngine.nRenderImageProcessRelease(images);
        result("imageAfterRelease", VideoEngine.nRenderImageProcessStart(images));
        result("imageBadIds", VideoEngine.nRenderImageProcessAddFilter("0", filter) + ","
                + VideoEngine.nRenderImageProcessStart("abc") + ","
                + VideoEngine.nRenderImageProcessAddWatermark("0", new String[] {image}, 0f, 0f, 0f, 0f, 1f, 1f));

        // Cut process.
        result("cutBadType", "[" + VideoEngine.nCreateRenderCutProcess(clip, out + "/x.mp4", 3) + "]");
        String never = VideoEngine.nCreateRenderCutProcess(clip, out + "/never.mp4", 2);
        result("cutIdDecimal", never.matches("[0-9]+"));
        result("cutSetters", VideoEngine.nRenderCutProcessSetSize(never, 32, 32) + ","
                + VideoEngine.nRenderCutProcessSetBackgroundColor(never, "#00FF00") + ","
                + VideoEngine.nRenderCutProcessSetFillType(never, 1) + ","
                + VideoEngine.nRenderCutProcessSetTransform(never, 10, 20, 30, 40, 1f, 0f) + ","
                + VideoEngine.nRenderCutProcessSetStartTime(never, 0f) + ","
                + VideoEngine.nRenderCutProcessSetDuration(never, 0.5f) + ","
                + VideoEngine.nRenderCutProcessSetBitrateControl(never, 0.2f));
        for (String bad : new String[] {"0", "abc"}) {
            result("cutBad_" + bad, VideoEngine.nRenderCutProcessSetSize(bad, 1, 1) + ","
                    + VideoEngine.nRenderCutProcessSetBackgroundColor(bad, "#000000") + ","
                    + VideoEngine.nRenderCutProcessSetFillType(bad, 0) + ","
                    + VideoEngine.nRenderCutProcessSetTransform(bad, 1, 2, 3, 4, 1f, 0f) + ","
                    + VideoEngine.nRenderCutProcessSetStartTime(bad, 0f) + ","
                    + VideoEngine.nRenderCutProcessSetDuration(bad, 1f) + ","
                    + VideoEngine.nRenderCutProcessSetBitrateControl(bad, 1f) + ","
                    + VideoEngine.nRenderCutProcessStart(bad));
        }
        VideoEngine.nRenderCutProcessRelease(never);
        result("cutAfterRelease", VideoEngine.nRenderCutProcessSetSize(never, 1, 1));

        String cut = VideoEngine.nCreateRenderCutProcess(clip, out + "/cut.mp4", 2);
        VideoEngine.nRenderCutProcessSetSize(cut, 32, 32);
        VideoEngine.nRenderCutProcessSetDuration(cut, 0.4f);
        result("cutStart", VideoEngine.nRenderCutProcessStart(cut));
        VideoEngine.nRenderCutProcessRelease(cut);
        VideoEngine.nRenderCutProcessRelease(cut);

        // Null arguments.
        result("nulls", "[" + VideoEngine.nCreateRenderImageProcess(null, out) + "]"
                + "[" + VideoEngine.nCreateRenderImageProcess(new String[] {null}, out) + "]"
                + "[" + VideoEngine.nCreateRenderCutProcess(null, out, 2) + "]"
                + VideoEngine.nRenderImageProcessAddFilter(null, filter)
                + VideoEngine.nRenderCutProcessSetBackgroundColor(null, "#000000")
                + VideoEngine.nRenderCutProcessStart(null));
        VideoEngine.nRenderImageProcessRelease(null);
        VideoEngine.nRenderCutProcessRelease(null);

        // Logger threshold: 9 keeps fatal lines only, 0 lets everything through.
        VideoEngine.nRenderProcessInitLogger();
        VideoEngine.nRenderProcessSetLoggerLevel(9);
        VideoEngine.nCreateRenderCutProcess(clip, out + "/y.mp4", 5);
        VideoEngine.nRenderProcessSetLoggerLevel(0);
        VideoEngine.nCreateRenderCutProcess(clip, out + "/y.mp4", 6);

        try {
            VideoEngine.nThrowException();
            result("exception", "none");
        } catch (Throwable t) {
            result("exception", t.getClass().getName() + ":" + t.getMessage());
        }
        result("done", true);
    }
}
