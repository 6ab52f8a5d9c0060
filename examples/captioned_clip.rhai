// A captioned clip: a video fills the frame, its sound plays (ducked while the
// caption speaks), and the caption's words appear one by one in time, wrapped
// in a box near the bottom.
//
// Run: (from the folder that holds examples/, with _orvane on the Python path)
//   python3 -c 'import json, _orvane; _orvane.render_native("captioned.mp4",
//       script="examples/captioned_clip.rhai", duration=120,
//       props_json=json.dumps({"video": "examples/media/clip.mp4"}))'
//
// The props name the clip ("video") and, optionally, another sound track
// ("audio"; without it the clip's own sound plays). Relative paths are read from
// the current folder. A script may only read media files that lie in its own
// folder (here examples/) or below it; for files elsewhere pass
// sandbox_roots=["/path/to/media", ...] to render_native.
//
// examples/media/clip.mp4 is four seconds of moving gradients with a tune, made
// with FFmpeg:
//   ffmpeg -y -f lavfi -i "gradients=s=640x360:r=30:d=4:speed=0.06:n=3:c0=0x1e3a8a:c1=0x7c3aed:c2=0x0891b2:type=radial" \
//     -f lavfi -i "aevalsrc='0.3*(sin(2*PI*220*t)+sin(2*PI*330*t)+sin(2*PI*550*t))*(0.6+0.4*sin(6*PI*t))':s=22050:d=4" \
//     -c:v libx264 -crf 30 -preset slow -pix_fmt yuv420p -c:a aac -b:a 48k -ac 1 -shortest \
//     -movflags +faststart examples/media/clip.mp4
//
// Numbers of the scene functions are floats: write 10.0, not 10.

// The words of the caption with the second at which each appears.
fn caption_words() {
    [
        ["Every", 0.3], ["frame", 0.6], ["is", 0.9], ["drawn", 1.1],
        ["by", 1.4], ["a", 1.5], ["script,", 1.7], ["in", 2.2],
        ["time", 2.4], ["with", 2.7], ["the", 2.9], ["sound.", 3.1],
    ]
}

fn render(ctx, props) {
    let s = scene();
    let w = ctx.width.to_float();
    let h = ctx.height.to_float();

    // The clip under everything, and its sound, lowered while words appear.
    let sound = if "audio" in props { props.audio } else { props.video };
    s.video(0.0, 0.0, w, h, props.video, ctx.time, "cover", 1.0, true);
    s.audio_ducked(sound, 0.9, [[0.0, 1.0], [0.3, 0.4], [3.3, 0.4], [3.6, 1.0]]);

    // The words spoken so far, in a box that shrinks the text if it must.
    let shown = [];
    for word in caption_words() {
        if ctx.time >= word[1] { shown.push(word[0]); }
    }
    if shown.len() > 0 {
        s.round_rect(w * 0.1, h * 0.72, w * 0.8, h * 0.2, "rgba(0, 0, 0, 0.55)", 16.0);
        s.text_box(w * 0.12, h * 0.74, w * 0.76, h * 0.16, shown.reduce(|a, b| a + " " + b),
                   h * 0.07, h * 0.03, 2, "white", "", "center");
    }

    // A small sound meter in the corner.
    s.audio_visualizer(w * 0.82, h * 0.04, w * 0.14, h * 0.12, sound, ctx.time, "bars", "#f59e0bff");
    s
}
