// A title card: a gradient backdrop, a title and a subtitle that rise and fade
// in, bars that spring in one after another, a ring that pulses and a swoosh
// that draws itself underneath. The props may set "title", "subtitle" and
// "accent" (a CSS colour).
//
// Run: (from the folder that holds examples/, with _orvane on the Python path)
//   python3 -c 'import json, _orvane; _orvane.render_native("title_card.mp4",
//       script="examples/title_card.rhai", duration=90,
//       props_json=json.dumps({"title": "Orvane", "accent": "#f59e0b"}))'
//
// How a scene script works: for every frame the engine calls
// render(ctx, props) with a fresh scope. `ctx` holds frame, time, width,
// height, fps, duration and progress (0 to 1 over the video); `props` is the
// props JSON. Numbers of the scene functions are floats: write 10.0, not 10,
// and turn integers into floats with to_float().

// Reads an optional text from the props, with a default.
fn prop_text(props, key, fallback) {
    if key in props { props[key] } else { fallback }
}

fn render(ctx, props) {
    let s = scene();
    let w = ctx.width.to_float();
    let h = ctx.height.to_float();
    let frame = ctx.frame.to_float();
    let accent = prop_text(props, "accent", "#f59e0b");

    // The backdrop: a gradient turning slowly over the whole video.
    s.linear_gradient(0.0, 0.0, w, h, 120.0 + 40.0 * ctx.progress, "#0f172a", "#1e3a8a");

    // The title and subtitle, in a group that rises into place and fades in.
    // text() and text_bold() place their baseline at y; the size is the em size.
    let rise = spring(frame, ctx.fps);
    let title = scene();
    title.text_bold(0.0, 0.0, prop_text(props, "title", "Orvane"), h * 0.12, "white");
    title.text(0.0, h * 0.08, prop_text(props, "subtitle", "Video from code, frame by frame"),
               h * 0.045, "rgba(255, 255, 255, 0.75)");
    let title_fade = interpolate(frame, 0.0, 15.0, 0.0, 1.0);
    s.group(title, w * 0.08, h * 0.24 + h * 0.06 * (1.0 - rise), 1.0, 0.0, title_fade);

    // Five bars spring up from the bottom, four frames apart.
    let bar_w = w / 12.0;
    for i in 0..5 {
        let grow = spring(frame - 4.0 * i.to_float(), ctx.fps);
        let bar_h = h * 0.45 * grow * (0.5 + 0.1 * i.to_float());
        let x = w * 0.18 + i.to_float() * bar_w * 1.4;
        s.round_rect(x, h * 0.8 - bar_h, bar_w, bar_h, accent, 12.0);
    }

    // A ring in a group, so that it scales about its own centre and fades in.
    let ring = scene();
    ring.circle_stroke(0.0, 0.0, h * 0.12, "rgba(255, 255, 255, 0.08)", "white", 6.0);
    let pulse = 1.0 + lfo(frame, ctx.fps, 0.5, 0.08);
    let fade = interpolate(frame, 0.0, 20.0, 0.0, 1.0);
    s.group(ring, w * 0.84, h * 0.3, pulse, 0.0, fade);

    // A swoosh under the bars: a quadratic curve whose end follows the progress.
    let end_x = w * 0.15 + w * 0.7 * clamp(ctx.progress * 1.5, 0.0, 1.0);
    let d = `M ${w * 0.15} ${h * 0.88} Q ${w * 0.5} ${h * 0.96} ${end_x} ${h * 0.86}`;
    s.path(d, "", accent, 10.0, 0.9);

    s
}
