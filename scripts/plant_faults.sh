#!/usr/bin/env bash
# Plants small faults at the edges of the readers, one at a time, in a scratch
# copy of this tree; builds; runs the tests named for each fault and reports
# whether they caught it. The working tree itself is never edited.
#
#   scripts/plant_faults.sh [name-regex]
#
# PLANT_DIR (default build-plant/ here) holds the copy and its build; JOBS
# (default 4) the build's parallelism. Game tests need an X display: without
# DISPLAY the script starts its own Xvfb. A fault is "caught" when a named
# test fails, "survived" when all pass, "skipped" when a test was skipped.
#
# Every row's text must be found in its file before anything is built: a row
# whose site the code no longer holds would plant nothing and prove nothing,
# so the script names such rows and stops (status 2). It ends with status 1
# when a fault survived or a row could not be judged.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
only=${1:-.}
plant=${PLANT_DIR:-$repo/build-plant}
tree=$plant/tree
build=$plant/build
jobs=${JOBS:-4}

names=() files=() olds=() news=() bins=() filters=()
# fault NAME FILE OLD NEW TEST-BINARY GTEST-FILTER: OLD's first occurrence in
# FILE becomes NEW.
fault() { names+=("$1"); files+=("$2"); olds+=("$3"); news+=("$4"); bins+=("$5"); filters+=("$6"); }

fault view-reads-one-past src/Code/Code_Package.h \
  'length <= m_size - offset;' 'length <= m_size - offset + 1;' \
  test_Runner 'PackageView.*'
fault link-chain-bound src/Code/Code_Load.cpp \
  'm_placeLimit = span >= kBytes ? span - kBytes + 1 : 0;' 'm_placeLimit = span >= kBytes ? span - kBytes + 2 : 0;' \
  test_Code '*LinkChainSweep.*'
fault code-count-loose src/Code/Code_Load.cpp \
  'count > (length - 4) / 4) ThrowPackageError("chunk CODE' 'count > (length - 4) / 4 + 1) ThrowPackageError("chunk CODE' \
  test_Runner 'PackageLoad.*'
fault highscore-score-word src/Run/Run_Highscore.cpp \
  'if (stored - at - 4 < padded + 4) break;' 'if (stored - at - 4 < padded) break;' \
  test_Runner 'Highscore.*'
fault save-stream-one-short src/Run/Run_SaveStream.cpp \
  'm_bytes.size() - m_pos < n)' 'm_bytes.size() - m_pos + 1 < n)' \
  test_Runner 'SaveStreamRead.*:SaveGame*.*'
fault buffer-depth-unlimited src/Code/Code_Conversion.cpp \
  $'if (depth >= kMaxValueDepth) {\n            SetUndefined' $'if (depth >= 1000000) {\n            SetUndefined' \
  test_Code 'Conversions.Buffer*'
fault buffer-end-unchecked src/Code/Code_Conversion.cpp \
  'if (buffer->Exhausted()) break;' 'if (false) break;' \
  test_Code 'Conversions.Buffer*'
fault global-count-text src/Code/Variable_Save.cpp \
  '"Save game format has changed"' '"Save game format has change"' \
  test_Runner 'SaveGame*.*'
fault step-motion-swapped src/Room/Room_Step.cpp \
  $'        DoStep(kStepNormal);\n    }\n    g_RoomSequenceStepHooks.spriteMessages();\n    clock.Mark(STEP_PHASE_STEP);\n    if (FlushAndCheck()) return;\n    const bool physicsWorld = DoMotionOrPhysicsStep(anyOnPath);' \
  $'    }\n    const bool physicsWorld = DoMotionOrPhysicsStep(anyOnPath);\n    DoStep(kStepNormal);\n    g_RoomSequenceStepHooks.spriteMessages();\n    clock.Mark(STEP_PHASE_STEP);\n    if (FlushAndCheck()) return;' \
  test_Room 'StepGame.PhasesRunInTheirOrderOnEveryStepUntilGameEnd'
fault splash-limit-removed src/Graphics/Graphics_Splash.cpp \
  '* image.height > kMaxPixels' '* image.height > 4 * kMaxPixels' \
  test_Linux 'SplashImageDeathTest.*'
fault splash-limit-off-by-one src/Graphics/Graphics_Splash.cpp \
  '* image.height > kMaxPixels' '* image.height >= kMaxPixels' \
  test_Linux 'SplashImageDeathTest.*'
fault extension-table-freed-early src/Extension/Extension_Main.cpp \
  $'    try {\n        view.Check(offset, 4, "extension count");' $'    Extension_FreeAll();\n    try {\n        view.Check(offset, 4, "extension count");' \
  test_Extension 'Extension.*'
fault side-offset-table-loose src/Run/Run_DebugSide.cpp \
  'm <= (data + len - (data + 8 + 4ull * n)) / 4;' 'm <= (data + len - (data + 4 + 4ull * n)) / 4;' \
  test_Runner 'DebugSideFile.*'
fault glob-count-loose src/Runner/Runner_Load.cpp \
  'if (count > (length - 4) / 4) ThrowPackageError("chunk %s: count' 'if (count > length / 4) ThrowPackageError("chunk %s: count' \
  test_Runner 'PackageLoad.*'
fault side-inst-count-loose src/Run/Run_DebugSide.cpp \
  'ok = word(data, n) && n <= (len - 4) / 4;' 'ok = word(data, n) && n <= len / 4;' \
  test_Runner 'DebugSideFile.*'
fault local-name-rows-loose src/Code/Code_Variable.cpp \
  'if (rows > (end - offset) / 8)' 'if (rows > (end - offset) / 8 + 1)' \
  test_Runner 'PackageLoad.*'
fault local-count-loose src/Code/Code_Variable.cpp \
  'if (n > (end - offset) / 8)' 'if (n > (end - offset) / 8 + 1)' \
  test_Runner 'PackageLoad.*'
fault verify-cut-operand-taken src/Code/VM_Verify.cpp \
  'if (end > size) return Fail(' 'if (end > size + 4) return Fail(' \
  test_Code 'VerifyReasons.*:Verify.*'
fault verify-branch-past-end src/Code/VM_Verify.cpp \
  'if (t < 0 || t > size ||' 'if (t < 0 || t > size + 4 ||' \
  test_Code 'VerifyReasons.*:Verify.*'
fault verify-depth-limit-early src/Code/VM_Verify.cpp \
  'if (d > kMaxVerifiedDepth)' 'if (d >= kMaxVerifiedDepth)' \
  test_Code 'VerifyReasons.*'
fault verify-text-altered src/Code/VM_Verify.cpp \
  '"the code ends inside an instruction word"' '"the code ends inside an instruction"' \
  test_Code 'VerifyReasons.*'
fault converter-text-altered src/Code/Code_Conversion.cpp \
  '"PTR argument is unset"' '"PTR argument unset"' \
  test_Code 'Conversions.*'
fault with-text-altered src/Code/VM_With.cpp \
  '"invalid with reference"' '"invalid with-reference"' \
  test_Code 'VMErrors.*'
fault room-speed-zero-taken src/Room/Room_Variables.cpp \
  'if (lrint(d) < 1) {' 'if (lrint(d) < 0) {' \
  test_Room 'StepCore.*'
fault failed-load-not-undone src/Runner/Runner_SaveGame.cpp \
  $'        Apply(&before);\n        s_lastFormat = attempted;' $'        s_lastFormat = attempted;' \
  test_Room 'SaveState.*'
fault saved-slot-negative src/Object/Instance_Save.cpp \
  'if (s->Failed() || slot < 0) return false;' 'if (s->Failed()) return false;' \
  test_Room 'SaveState.*'
fault saved-object-unchecked src/Object/Instance_Save.cpp \
  'if (!Object_Exists(r->objectIndex)) return false;' '' \
  test_Room 'SaveState.*'
fault saved-path-flag-ignored src/Object/Instance_Save.cpp \
  'r->hasPathState = s->GetBool();' 'r->hasPathState = s->GetBool() && false;' \
  test_Room 'SaveState.*'
fault font-kerning-one-short src/Font/Font_Class.cpp \
  'view.Check(g + 16ull, 4ull' 'view.Check(g + 12ull, 4ull' \
  test_Font 'FontTable.*'
fault tile-table-one-short src/Background/Background_Class.cpp \
  'view.CheckArray(rec + kTileTableOffset, words, 4,' 'view.CheckArray(rec + kTileTableOffset, words - 1, 4,' \
  test_Background 'BackgroundTable.*'
fault tile-table-sum src/Background/Background_Class.cpp \
  'static_cast<uint64_t>(b->tileCount) * static_cast<uint64_t>(b->framesPerTile)' 'static_cast<uint64_t>(b->tileCount) + static_cast<uint64_t>(b->framesPerTile)' \
  test_Background 'BackgroundTable.*'
fault ellipse-corner-open src/Object/Object_Motion.cpp \
  'if (dx * dx + dy * dy <= 1) {' 'if (dx * dx + dy * dy < 1) {' \
  test_Room 'StepCore.*'
fault ellipse-axes-mixed src/Object/Object_Motion.cpp \
  'dy = (c[1] - my) / hy;' 'dy = (c[1] - my) / hx;' \
  test_Room 'StepCore.*'
fault json-int-top-real src/Json/Json_Doc.cpp \
  'v > INT32_MAX) return Double' 'v >= INT32_MAX) return Double' \
  test_Json 'JsonReader.*'
fault json-int-bottom-real src/Json/Json_Doc.cpp \
  'if (v < INT32_MIN ||' 'if (v <= INT32_MIN ||' \
  test_Json 'JsonReader.*'
fault layer-vspeed-saved-as-h src/Room/Room_LayerSave.cpp \
  's->PutF32(l->vspeed);' 's->PutF32(l->hspeed);' \
  test_Room 'LayerInstances.*'
fault layer-y-read-as-x src/Room/Room_LayerSave.cpp \
  'l->y = s->GetF32();' 'l->x = s->GetF32();' \
  test_Room 'LayerInstances.*'
fault readback-rows-of-part src/Graphics/Graphics_Surface.cpp \
  '+ r) * width + static_cast<size_t>(x0 - x)) * 4' '+ r) * cw + static_cast<size_t>(x0 - x)) * 4' \
  test_Graphics 'Surfaces.*'
fault readback-right-by-height src/Graphics/Graphics_Surface.cpp \
  'std::min<int64_t>(int64_t{x} + width, t->width)' 'std::min<int64_t>(int64_t{x} + width, t->height)' \
  test_Graphics 'Surfaces.*'
fault record-last-button-negative src/IO/IO_Input.cpp \
  'if (s.lastButton[d] < 0 ||' 'if (s.lastButton[d] < -1 ||' \
  test_IO 'InputRecord.*'
fault record-current-button-top src/IO/IO_Input.cpp \
  's.currentButton[d] > kIOButtonCount)' 's.currentButton[d] >= kIOButtonCount)' \
  test_IO 'InputRecord.*'
fault zip-total-unchecked src/IO/Zip_Extract.cpp \
  'st.size > kUnzipLimit || total > kUnzipLimit' 'st.size > kUnzipLimit || false' \
  test_IO 'ZipUnzip.*'
fault zip-cap-edge-refused src/IO/Zip_Extract.cpp \
  'st.size > kUnzipLimit || total > kUnzipLimit' 'st.size > kUnzipLimit || total >= kUnzipLimit' \
  test_IO 'ZipUnzip.*'
fault tilemap-row-past-last src/Room/TileMap_Builtins.cpp \
  'cx < e->width && cy < e->height;' 'cx < e->width && cy <= e->height;' \
  test_Room 'TileMap.*'
fault tilemap-column-past-last src/Room/TileMap_Builtins.cpp \
  'cx < e->width && cy < e->height;' 'cx <= e->width && cy < e->height;' \
  test_Room 'TileMap.*'
fault tile-rows-by-width src/Room/Room_DrawElements.cpp \
  '(tileHeight - iy + rect.bottom) / tileHeight' '(tileHeight - iy + rect.bottom) / tileWidth' \
  test_Room 'TileDraw.*'
fault camera-y-by-width src/Graphics/Graphics_Camera.cpp \
  'Follow(vy, h, c->borderY, iy)' 'Follow(vy, w, c->borderY, iy)' \
  test_Graphics 'CameraRoom.*'
fault camera-y-border-of-x src/Graphics/Graphics_Camera.cpp \
  'Follow(vy, h, c->borderY, iy)' 'Follow(vy, h, c->borderX, iy)' \
  test_Graphics 'CameraRoom.*'
fault camera-y-speed-of-x src/Graphics/Graphics_Camera.cpp \
  'ny = Limit(ny, vy, c->speedY);' 'ny = Limit(ny, vy, c->speedX);' \
  test_Graphics 'CameraRoom.*'
fault camera-y-room-width src/Graphics/Graphics_Camera.cpp \
  'if (h + ny > static_cast<float>(room->height))' 'if (h + ny > static_cast<float>(room->width))' \
  test_Graphics 'CameraRoom.*'
fault grid-region-row-past-last src/Support/Support_DsGrid.cpp \
  'r.y1 = std::min(std::max(y1, y2), m_height - 1);' 'r.y1 = std::min(std::max(y1, y2), m_height);' \
  test_Support 'DsGrid.*'
fault grid-region-column-past-last src/Support/Support_DsGrid.cpp \
  'r.x1 = std::min(std::max(x1, x2), m_width - 1);' 'r.x1 = std::min(std::max(x1, x2), m_width);' \
  test_Support 'DsGrid.*'
fault grid-region-rows-by-width src/Support/Support_DsGrid.cpp \
  'r.y1 = std::min(std::max(y1, y2), m_height - 1);' 'r.y1 = std::min(std::max(y1, y2), m_width - 1);' \
  test_Support 'DsGrid.*'
fault rtree-overlap-loose src/Room/RTree.h \
  'return a.minX <= b.maxX && b.minX' 'return a.minX <= b.maxX + 1 && b.minX' \
  test_Room 'InstanceTree.*'
fault rtree-segment-loose src/Room/RTree.h \
  'if (x1 >= maxX + 1 || minX > x2 ||' 'if (x1 >= maxX + 1 || minX > x2 + 8 ||' \
  test_Room 'InstanceTree.*'
fault tree-rebuild-never src/Room/Room_Class.cpp \
  's_destroyed.size() > kTreeRebuildRemovals &&' 's_destroyed.size() > 100 * kTreeRebuildRemovals &&' \
  test_Room 'CollisionTree.*'
fault mask-turned-column-sign src/Sprite/Sprite_Mask.cpp \
  'std::floor(s->xOrigin + (sinA * Y + cosA * X) / xScale)' 'std::floor(s->xOrigin + (sinA * Y - cosA * X) / xScale)' \
  test_Sprite 'SpriteMasks.*'
fault mask-turned-row-scale src/Sprite/Sprite_Mask.cpp \
  '(cosA * Y - sinA * X) / yScale' '(cosA * Y - sinA * X) / xScale' \
  test_Sprite 'SpriteMasks.*'

# The edges of the readers and limits of the round before, each caught by
# the test named for it.
fault wav-data-one-past src/Sound/AudioUtil.cpp \
  $'if (int64_t{size} > length - body) return 0;\n            data = image + body;' $'if (int64_t{size} > length - body + 1) return 0;\n            data = image + body;' \
  test_Sound 'Wav.ADataChunkMayEndAtTheImagesLastByteButNotOnePast'
fault ogg-claim-edge-refused src/Sound/Audio_Ogg.cpp \
  'total > 0 && total <= INT32_MAX / frame ?' 'total > 0 && total < INT32_MAX / frame ?' \
  test_Sound 'Ogg.AWholeDecodeTakesAClaimUpToTwoGigabytesAndNoMore'
fault ogg-claim-past-taken src/Sound/Audio_Ogg.cpp \
  'total > 0 && total <= INT32_MAX / frame ?' 'total > 0 && total <= INT32_MAX / frame + 1 ?' \
  test_Sound 'Ogg.AWholeDecodeTakesAClaimUpToTwoGigabytesAndNoMore'
fault curve-in-handles-swapped src/Animation/Sequence_Load.cpp \
  $'point->inHandleX = c.F32();\n            point->inHandleY = c.F32();' $'point->inHandleY = c.F32();\n            point->inHandleX = c.F32();' \
  test_Animation 'SequenceLoad.CurvePointsKeepTheirPositionValueAndFourHandleFieldsApart'
fault polygon-ninth-point src/Physics/Physics_Fixture.cpp \
  'if (points.size() >= b2_maxPolygonVertices) return false;' 'if (points.size() > b2_maxPolygonVertices) return false;' \
  test_Physics 'PhysicsWorld.APolygonTakesEightPointsAndRefusesTheNinth'
fault weight-bone-past-last src/Sprite/Skeleton_Json.cpp \
  'if (!ToIndex(NodeFloat(verts->items[i]), static_cast<int64_t>(data.bones.size()), &bone)) {' 'if (!ToIndex(NodeFloat(verts->items[i]), static_cast<int64_t>(data.bones.size()) + 1, &bone)) {' \
  test_Sprite 'SkeletonJson.WeightsNameBonesUpToTheLastAndNoFurther'
fault shader-names-word-past src/Graphics/Graphics_Shader.cpp \
  'if (n > (end - names) / 4) {' 'if (n > (end - names) / 4 + 1) {' \
  test_Graphics 'Shaders.AttributeNamesMayEndAtTheChunksEndButNotOneWordPast'
fault vertex-bytes-uncapped src/Buffer/Buffer_Vertex.cpp \
  'return static_cast<uint32_t>(std::min(bytes, whole));' 'return static_cast<uint32_t>(bytes);' \
  test_Buffer 'VertexBuffers.ContentsDrawnInAWiderFormatStopAtTheBuffersWholeVertices'
fault axis-low-end-cut src/IO/Linux/Gamepad_Evdev.cpp \
  'std::clamp<int64_t>(r, -32768, 32767)' 'std::clamp<int64_t>(r, -32767, 32767)' \
  test_IO 'Gamepads.AnAxisReachesBothEndsAndIsHeldThere'
fault axis-high-end-past src/IO/Linux/Gamepad_Evdev.cpp \
  'std::clamp<int64_t>(r, -32768, 32767)' 'std::clamp<int64_t>(r, -32768, 32768)' \
  test_IO 'Gamepads.AnAxisReachesBothEndsAndIsHeldThere'
fault json-parse-one-deeper src/Javascript/JS_JSON.cpp \
  'if (depth > kMaxParseDepth) return Fail();' 'if (depth > kMaxParseDepth + 1) return Fail();' \
  test_Javascript 'JSLibraryTest.JsonParseBuildsScriptValues'
fault debug-page-past-whole-pages src/Debug/Debug_DataReplies.cpp \
  'int64_t(size - 1) / kBufferPage * kBufferPage' 'int64_t(size) / kBufferPage * kBufferPage' \
  test_Debug 'DebugLink.ABufferOfWholePagesEndsWithItsLastFullPage'
fault tap-ends-at-double-tap-time src/Object/Object_GestureTaps.cpp \
  $'case 1:\n            if (now - startTime > g_GestureSettings.doubleTapTime) {' $'case 1:\n            if (now - startTime >= g_GestureSettings.doubleTapTime) {' \
  test_Object 'Gestures.ASecondTouchAtTheDoubleTapTimeStillCounts'
fault pinch-scale-inverted src/Object/Object_GesturePairs.cpp \
  'const float relative = distance / lastDistance;' 'const float relative = lastDistance / distance;' \
  test_Object 'Gestures.TwoFingersMovingApartAndTogetherPinch'
fault rotation-total-backwards src/Object/Object_GesturePairs.cpp \
  $'totalAngle += delta;\n        lastAngle = t;' $'totalAngle -= delta;\n        lastAngle = t;' \
  test_Object 'Gestures.OneFingerSwungAboutTheOtherRotates'
fault precise-ellipse-rim-open src/Sprite/Sprite_Mask.cpp \
  'if (dx * dx + dy * dy > 1) continue;' 'if (dx * dx + dy * dy >= 1) continue;' \
  test_Sprite 'OnePixel.ShapeTestsWalkOnlyTheOverlapWithTheBox'

# Faults that tests comparing the code with itself let through.
fault mixer-scale-short src/Sound/ALu_Mix.cpp \
  $'float x = v * 32768.0f;\n    if (x > 32767.0f) x = 32767.0f;' $'float x = v * 32767.0f;\n    if (x > 32767.0f) x = 32767.0f;' \
  test_Sound 'Mixer.*-Mixer.MixingAllocatesNothingOnceItsArraysHaveGrown'
fault ambient-share-off src/Sound/ALu_Panning.cpp \
  'const float ambient = 1.0f / std::sqrt(static_cast<float>(channels));' 'const float ambient = 0.7f;' \
  test_Sound 'AudioEngine.*:LegacySound.*'
fault spawn-budget-loose src/Particle/Particle_System.cpp \
  'if (number > s_spawnBudget) {' 'if (number > s_spawnBudget + 8) {' \
  test_Particle 'ParticleSystems.ADeathSpawnOfItsOwnTypeEndsAndGrowthIsCapped'
fault achievement-queue-one-short src/Steam/Achievement_Queue.cpp \
  'if (s_queue.count > kAchievementQueueLimit) return false;' 'if (s_queue.count >= kAchievementQueueLimit) return false;' \
  test_Function 'PlatformServices.QueueHoldsOneMoreThanItsLimit'
fault crc-start-changed src/Base/Crc32.cpp \
  'return Crc32BufferFrom(0xFFFFFFFFu, bytes, length);' 'return Crc32BufferFrom(0xFFFFFFFEu, bytes, length);' \
  test_Networking 'ReliableUdp.*'
fault rely-peers-one-more src/Networking/Network_ReliableUdp.cpp \
  'if (int32_t(s_peers.size()) >= kRelyMaxPeers) {' 'if (int32_t(s_peers.size()) > kRelyMaxPeers) {' \
  test_Networking 'ReliableUdp.PeerRecordsAreBounded'
fault path-length-last-leg-lost src/Path/Path_Main.cpp \
  'if (m_internal.size() >= 2) m_length = m_internal.back().l;' 'if (m_internal.size() >= 2) m_length = m_internal[m_internal.size() - 2].l;' \
  test_Path 'PathEdit.TransformsWorkAboutTheCentreOfThePoints:PathBuild.AHugeSmoothPathIsBuiltAtALowerDepth'

[ "${PLANT_LIST_ONLY:-}" = 1 ] && { printf '%s\n' "${names[@]}"; exit 0; }

# Every row's site, in the tree as it is now, before anything is built.
for i in "${!names[@]}"; do printf '%s\0%s\0%s\0' "${names[$i]}" "${files[$i]}" "${olds[$i]}"; done | python3 -c '
import sys
fields = sys.stdin.buffer.read().split(b"\0")[:-1]
missing = []
for name, path, old in zip(fields[0::3], fields[1::3], fields[2::3]):
    try:
        text = open(path, "rb").read()
    except OSError:
        missing.append("%s: %s does not exist" % (name.decode(), path.decode()))
        continue
    if old not in text:
        missing.append("%s: its text is not in %s" % (name.decode(), path.decode()))
for m in missing:
    print("plant_faults: stale row " + m, file=sys.stderr)
sys.exit(2 if missing else 0)
' || { echo "plant_faults: point the rows above at the code as it is now" >&2; exit 2; }

if [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null; then
  n=151
  while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  trap 'kill $xvfb 2>/dev/null || true' EXIT
  export DISPLAY=":$n"
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
fi
export LIBGL_ALWAYS_SOFTWARE=1 CCACHE_BASEDIR=${CCACHE_BASEDIR:-/work} CCACHE_NOHASHDIR=1

# The copy holds the tracked files as they are now, uncommitted edits included.
# Only files whose bytes differ are written, so that they, and only they, are
# newer than what the last run built from them.
mkdir -p "$tree"
git ls-files -z | python3 -c '
import os, shutil, sys
tree = sys.argv[1]
for name in sys.stdin.read().split("\0"):
    if not name or not os.path.isfile(name):
        continue
    dest = os.path.join(tree, name)
    with open(name, "rb") as f:
        data = f.read()
    if os.path.exists(dest):
        with open(dest, "rb") as f:
            if f.read() == data:
                continue
    os.makedirs(os.path.dirname(dest) or ".", exist_ok=True)
    with open(dest, "wb") as f:
        f.write(data)
    shutil.copymode(name, dest)
' "$tree"
cmake -S "$tree" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

# Puts NEW for the first OLD in FILE; fails when OLD is not there.
replace() {
  OLD=$2 NEW=$3 python3 - "$1" <<'PY'
import os, sys
path = sys.argv[1]
text = open(path).read()
old, new = os.environ["OLD"], os.environ["NEW"]
if old not in text:
    sys.exit("not found in " + path)
open(path, "w").write(text.replace(old, new, 1))
PY
}

# Runs the named tests: prints caught, survived or skipped.
verdict() {
  local out rc=0
  out=$(timeout 600 "$build/tests/$1" --gtest_filter="$2" 2>&1) || rc=$?
  if [ "$rc" -ne 0 ]; then echo caught
  elif grep -q '^\[  SKIPPED \]' <<<"$out" || grep -q '^\[  PASSED  \] 0 tests' <<<"$out"; then echo skipped
  else echo survived
  fi
}

build_for() { ninja -C "$build" -j "$jobs" "tests/$1" runner >"$plant/build.log" 2>&1; }

printf '%-30s %-10s %s\n' fault result tests
status=0
for i in "${!names[@]}"; do
  [[ ${names[$i]} =~ $only ]] || continue
  f=$tree/${files[$i]}
  cp "$f" "$plant/pristine"
  # The unplanted tree must pass the named tests, or the verdict means nothing.
  if ! build_for "${bins[$i]}"; then echo "${names[$i]}: the unplanted tree does not build (see $plant/build.log)"; exit 1; fi
  base=$(verdict "${bins[$i]}" "${filters[$i]}")
  if [ "$base" != survived ]; then
    printf '%-30s %-10s %s\n' "${names[$i]}" "unplanted:$base" "${bins[$i]} ${filters[$i]}"
    status=1
    continue
  fi
  if ! replace "$f" "${olds[$i]}" "${news[$i]}"; then
    printf '%-30s %-10s %s\n' "${names[$i]}" "stale" "(the planted text is gone from ${files[$i]})"
    status=1
    continue
  fi
  if build_for "${bins[$i]}"; then
    result=$(verdict "${bins[$i]}" "${filters[$i]}")
  else
    result="no-build"
  fi
  cp "$plant/pristine" "$f"
  printf '%-30s %-10s %s\n' "${names[$i]}" "$result" "${bins[$i]} ${filters[$i]}"
  [ "$result" = caught ] || status=1
done
exit $status
