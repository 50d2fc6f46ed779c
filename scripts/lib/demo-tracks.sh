# The generated tracks the demo plays and its picture shows, as
# private_mpd_start takes them ("artist|title|album|seconds"): plain Latin, a
# title too long for a small panel, and Latin letters with marks beside an
# Arabic title (shaped, right to left).
DEMO_TRACKS=(
  "Ada Quill|First Light|Dawn Chorus|75"
  "The Long Way Round Orchestra|A Title Far Too Long For A Little Panel, So It Scrolls|Marquee|60"
  "Zoë Brontë|ليلة في القاهرة|Ünïcödé|45"
)
