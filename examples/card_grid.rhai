// A grid of cards laid out by the layout engine instead of by hand: a heading
// centred in a flex row, coloured panels in a three-column grid, and in each
// panel a flex column holding an icon, a title and a caption. The cards fade
// in one after another.
//
// Run: (from the folder that holds examples/, with _orvane on the Python path)
//   python3 -c 'import _orvane; _orvane.render_native("cards.mp4",
//       script="examples/card_grid.rhai", duration=60)'
//
// A layout is always laid out from the frame's top-left corner and holds
// leaves only (rect, round_rect, circle, text, text_bold). To place one
// elsewhere, add it to a scene of its own and draw that scene with group().

// The cards: a function, because functions see no variables of the script.
fn cards() {
    [
        #{ title: "Ingest", caption: "Watch folders and queues", color: "#2563eb" },
        #{ title: "Transcode", caption: "Every codec, every size", color: "#7c3aed" },
        #{ title: "Caption", caption: "Subtitles from speech", color: "#db2777" },
        #{ title: "Review", caption: "Frame-exact comments", color: "#ea580c" },
        #{ title: "Publish", caption: "One click to every channel", color: "#16a34a" },
        #{ title: "Measure", caption: "Views, retention, reach", color: "#0891b2" },
    ]
}

fn render(ctx, props) {
    let s = scene();
    let w = ctx.width.to_float();
    let h = ctx.height.to_float();
    let frame = ctx.frame.to_float();
    let cards = cards();
    s.rect(0.0, 0.0, w, h, "#0f172a");

    // The heading: one bold line centred across the frame.
    let heading_h = h * 0.2;
    let heading = s.flex_row(#{ width: w, height: heading_h, justify: "center", align: "center" });
    heading.text_bold("What the pipeline does", h * 0.06, "white");
    s.add(heading);

    // The panels: three equal columns filling the width below the heading.
    let cols = 3;
    let pad = w * 0.05;
    let gap = w * 0.025;
    let card_w = (w - 2.0 * pad - (cols - 1).to_float() * gap) / cols.to_float();
    let card_h = (h - heading_h - pad - gap) / 2.0;
    let panels = s.grid(#{ cols: cols, gap: gap, padding: pad, width: w });
    for card in cards {
        panels.round_rect(card_w, card_h, card.color, card_h * 0.08);
    }
    let grid_scene = scene();
    grid_scene.add(panels);
    s.group(grid_scene, 0.0, heading_h - pad, 1.0, 0.0, 1.0);

    // The content of each card, in a column at the card's corner.
    let inner = card_h * 0.12;
    for i in 0..cards.len() {
        let card = cards[i];
        let content = s.flex_col(#{ width: card_w, height: card_h, padding: inner, gap: inner * 0.5,
                                    justify: "end" });
        content.circle(card_h * 0.1, "rgba(255, 255, 255, 0.85)");
        content.text_bold(card.title, card_h * 0.13, "white");
        content.text(card.caption, card_h * 0.07, "rgba(255, 255, 255, 0.8)");
        let card_scene = scene();
        card_scene.add(content);

        let x = pad + (i % cols).to_float() * (card_w + gap);
        let y = heading_h + (i / cols).to_float() * (card_h + gap);
        let fade = interpolate(frame - 4.0 * i.to_float(), 0.0, 12.0, 0.0, 1.0);
        s.group(card_scene, x, y, 1.0, 0.0, fade);
    }
    s
}
