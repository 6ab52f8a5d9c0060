// One frame of every kind of chart and diagram a scene script can draw:
// a Mermaid flowchart and sequence diagram, the three native charts, and a
// chart written in JavaScript with the small D3-like library.
//
// Run: (from the folder that holds examples/, with _orvane on the Python path)
//   python3 -c 'import _orvane; _orvane.render_native("charts.png",
//       script="examples/charts_and_diagrams.rhai", codec="png", duration=60, frame_start=59)'
//
// The charts grow over the video (ctx.progress); frame 59 of 60 shows them full
// size. The layout is made for the default 1920x1080 frame.

fn render(ctx, props) {
    let flow = `graph LR
      Script[Scene script] --> Charts([Charts])
      Script --> Diagrams{{Diagrams}}
      Charts --> Nodes[(Scene nodes)]
      Diagrams --> Nodes
      Nodes ==>|draw| Frame((Frame))`;

    let sequence = `sequenceDiagram
      participant Script
      participant Engine
      participant Encoder
      Script->>Engine: scene()
      Engine->>Engine: lay out
      Engine->>Encoder: frame
      Encoder-->>Script: video`;

    // Bars and a trend line with scales, drawn into the DOM and returned as markup.
    let chart_code = `
      const width = 560, height = 400;
      const svg = d3.select('svg').attr('width', width).attr('height', height);
      const g = svg.append('g').attr('transform', 'translate(1300,90)');
      const x = d3.scaleBand().domain(data.labels).range([0, width]).padding(0.3);
      const y = d3.scaleLinear().domain([0, 100]).range([height - 40, 0]);
      const color = d3.scaleOrdinal();
      data.values.forEach((v, i) => {
        g.append('rect').attr('x', x(data.labels[i])).attr('y', y(v))
          .attr('width', x.bandwidth()).attr('height', height - 40 - y(v))
          .attr('fill', color(i));
        g.append('text').attr('x', x(data.labels[i]) + 8).attr('y', height - 12)
          .attr('fill', '#94A3B8').attr('font-size', 16).text(data.labels[i]);
      });
      const trend = d3.line().curve(d3.curveMonotoneX)
        .x((v, i) => x(data.labels[i]) + x.bandwidth() / 2).y(v => y(v));
      g.append('path').attr('d', trend(data.values)).attr('fill', 'none')
        .attr('stroke', 'white').attr('stroke-width', 3);
      g.append('text').attr('x', 0).attr('y', -20).attr('fill', 'white')
        .attr('font-size', 22).attr('font-weight', 'bold').text('R&D share (JavaScript)');
      return svg.html();
    `;

    let s = scene();
    s.rect(0.0, 0.0, 1920.0, 1080.0, "#0F172A");
    let grow = 0.6 + 0.4 * ctx.progress;

    s.mermaid(flow, #{ x: 0.0, y: -90.0 });
    s.mermaid(sequence, #{ x: 660.0, y: 0.0, theme: "dark" });

    let values = [35.0 * grow, 62.0 * grow, 48.0 * grow, 80.0 * grow, 57.0 * grow];
    s.d3_eval(chart_code, #{ labels: ["Q1", "Q2", "Q3", "Q4", "Q5"], values: values });

    s.d3_pie([["Video", 45], ["Audio", 25], ["Text", 20], ["Other", 10.0 * grow]],
             #{ width: 520.0, height: 460.0, donut: 0.55, x: 40.0, y: 590.0 });
    s.d3_bar([["Mon", 12], ["Tue", 19], ["Wed", 7], ["Thu", 15], ["Fri", 22.0 * grow]],
             #{ width: 620.0, height: 460.0, title: "Frames per day", x: 640.0, y: 590.0 });
    s.d3_line([[0, 3], [1, 5], [2, 4], [3, 7.0 * grow], [4, 6], [5, 9]],
              #{ width: 620.0, height: 460.0, title: "Render speed", x: 1280.0, y: 590.0 });
    s
}
