// Every number the detection weighs its evidence with, in one place. Levels
// are 8-bit units of the strongest channel or of the BGR distance; lengths on
// the reduced copy unless their name says otherwise. The defaults serve every
// sheet: no case needs a flag.
#pragma once

namespace sheetsplit::internal {

struct Tuning {
  // ---- The sheet's colour
  // Width of a colour histogram bin: paper grain spreads a flat sheet over
  // about one bin.
  int colourBinWidth = 8;
  // Side of the copy the sheet's colour is first looked for on: the paper
  // between the prints needs no detail.
  int colourSearchSidePx = 400;
  // How many distinct colour peaks compete to be the sheet, and the share of
  // the strongest peak's pixels a peak needs to compete at all.
  int colourPeaks = 10;
  double colourPeakMinShare = 0.01;
  // Cells of the sheet's lighting surface: the longest side in this many cells.
  int surfaceCells = 24;
  // A cell is measured when at least this share of it is sheet.
  double surfaceCellMinShare = 0.2;
  // Lines this many cells deep from each of the scan's edges are levelled
  // line by line: the blurred edge cell's fall-off reaches two and a half
  // cells in, and the line past them must be clear of it to cap the rest.
  int surfaceEdgeLineCells = 4;
  // ... when some line's paper reads at least this share brighter than the
  // surface: the cells misread a gentle fall-off by up to about 1.2 per cent,
  // a fall-off a cell deep by 2.4 and more.
  double surfaceEdgeMinRise = 0.018;
  // A cell darker than the paper whose median turns this many levels off the
  // paper's hue (light and grey mixed in move it none) is a picture's: a
  // washed-out picture of the paper's shade lies three to seven levels off.
  double surfaceCellMaxHueTurn = 2.5;
  // ... when at least this many of its eight neighbours are turned too, the
  // block a picture covers, and every turned cell joined to it; a washed-out
  // border's ring, a cell wide, has at most four.
  int surfaceBlockMinNeighbours = 5;
  // ... or on its own when it lies this far off: further than a washed-out
  // border's cells (up to about 3.6 levels), as a cream border's ring lies.
  double surfaceCellFarHueTurn = 5.0;
  // How far other light moves the sheet's colour, as shares of the colour's
  // length: the lamp's fall-off darkens it by up to about 0.3 at the scan's
  // edge; a tilt of the lamp brightens it by a few per cent and scales every
  // channel alike. On a light sheet each share is more than the windows the
  // sheet's pixels are chosen in; on a black lid a print only a tenth
  // brighter or off its hue is no longer taken for the lid.
  double lightMaxFall = 0.3;
  double lightMaxRise = 0.1;
  double lightMaxHueShift = 0.1;

  // ---- What is not sheet
  // Below this distance from the sheet's colour a pixel is sheet however clean
  // the paper: scanners shade paper by a few levels next to a print's edge.
  double minContrast = 8.0;
  // An edge is part of a print where the gradient exceeds this many times the
  // sheet's median gradient: the faint shadow along a white border shows here.
  double edgeOverTexture = 5.0;
  // A line along the scan's edge is a band (lid shadow, bed, lamp fall-off)
  // when at least this share of it is foreground ...
  double bandMinForeground = 0.97;
  // ... and no stretch of it comes nearer the sheet's colour than this share
  // of the line's median distance: a band darkens evenly along its length.
  double bandNearSheetShare = 0.4;
  // At most this share of the scan's side is taken away as a band.
  double bandMaxShare = 0.125;
  // The opening that takes away specks, as the shorter side divided by this.
  int speckOpeningDivisor = 150;
  // A line past a band along the scan's edge is the band's fading tail when
  // its typical colour lies this near the sheet's colour darkened (levels):
  // the lamp's fall-off takes light from every channel alike.
  double bandTailGreyLevels = 6.0;
  // Faint parts of a print are looked for on a sheet whose colour is shorter
  // than this (the BGR length): a black lid, about 36, where the per-pixel
  // floor is a fifth of the lid's own brightness; paper is ten times as long.
  double faintSheetMaxLength = 80.0;
  // ... on the copy averaged over squares of this side, which takes the
  // lid's noise to a fifth and spreads a clear edge by two pixels only ...
  int faintAveragePx = 5;
  // ... as what lies further from the sheet than this many levels, or the
  // noise threshold averaged down: a night picture crossing the lid's level
  // differs by two to four levels over a few pixels beside the crossing.
  double faintMinContrast = 2.5;
  // A line past a band whose typical colour is a print's, the prints along
  // the edge covering most of it, is still the band's fading tail when at
  // least this share of it is the sheet's colour darkened (within
  // bandTailGreyLevels) and far from the sheet's: the bed between two prints
  // along the lamp's fall-off is a third of such a line on composed sheets.
  double bandTailMinBedShare = 0.15;

  // ---- Candidate outlines
  // Panoramic prints run to about 1:3; captions and strips are longer and thinner.
  double maxAspect = 4.0;
  // A print fills at least this share of its rectangle; captions and hairs are sparse.
  double minSolidity = 0.6;
  // A region is opened at its own scale, its shorter side divided by this, so
  // that a speck touching a print does not push a side out.
  int regionOpeningDivisor = 25;
  // A side lies where at least this share of the lines across it end within
  // sideAgreementPx of each other: the print's straight edge, not a caption,
  // a speck or a stretch of page shading attached to it.
  double sideMinAgreement = 0.25;
  double sideAgreementPx = 1.5;
  // A place further out than the one most lines agree on needs at least this
  // share of their agreement.
  double sideOfBestAgreement = 0.5;

  // A side of a region lies along the scan's edge when both its ends are this
  // near it: the opening rounds a print cut by the edge by a pixel or two.
  int scanEdgeNearPx = 2;
  // A band taken away along the scan's edge cuts a region square to the scan
  // over at least this share of the region's extent; a level print's own
  // side, digitised, runs square to the scan for shorter stretches.
  double bandEdgeMinShare = 0.4;
  // A print cut by the scan's edge takes its angle from its other sides,
  // those within this many degrees of each other.
  double cutSideAgreementDegrees = 1.0;
  // ... when at least this share of their length agrees: the two sides a
  // print cut at a corner still shows are most of it, rounded corners the rest.
  double cutSideMinShare = 0.6;
  // ... or, when the hull's sides agree on no angle, the outline's own,
  // straightened to within this many pixels: a digitised edge a few degrees
  // off the scan steps by a pixel, a border's jutting piece is tens deep.
  double cutOutlineSimplifyPx = 1.5;
  // A caption below a print is at most this share of the print's shorter side
  // deep (its line and the gap above it, about 7 mm on the smallest print) ...
  double captionMaxShare = 0.16;
  // ... and at least this share, or three lines: a border's edge is thinner.
  double captionMinShare = 0.02;
  // The gap above it has ink on at most this share of a line: the caption's
  // tallest strokes and the print's blurred edge reach into it, and where
  // the print lies a few degrees from the rectangle of print and caption
  // together, its edge crosses the gap's line over a fifteenth of it ...
  double captionGapMaxInk = 0.08;
  // ... and its own lines ink on at least and at most these shares of a
  // line, in strokes narrower than the print: handwriting inks a twelfth
  // (a short word below a wide print) to nearly a half of them, a shadow or a
  // print's edge fills them, a border's grain specks a twentieth.
  double captionMinInk = 0.07;
  double captionMaxInk = 0.45;
  // Its lines run at most this share of a line across the print: a caption is
  // written across part of the print's width, the print's own last lines
  // nearly all of it.
  double captionMaxSpan = 0.9;
  // A region reaches this many lines past its print's colour, by the
  // smoothing and the closing; further out is a border.
  int captionBlurLines = 2;
  // A part that is no print by itself is a stretch of the print beside it
  // when at least this share of its pixels lies beyond one side of the
  // print's rectangle, and this share along it (with this slack,
  // reduced-copy pixels, for the rectangle's rounding): a stretch cut off by
  // a ring bends round the corners into the rectangle by a fifth of it ...
  double stretchMinShareBeyond = 0.75;
  double stretchSideSlackPx = 2.0;
  // ... along at least this share of the side's length ...
  double stretchMinSpan = 0.6;
  // ... begins within this share of the print's depth from the side and ends
  // within this share of it ...
  double stretchMaxGapShare = 0.15;
  double stretchMaxDepthShare = 0.5;
  // ... and at least this share of its lines across end within this many
  // pixels of their median: a print's straight edge, where a caption's
  // strokes end anywhere.
  double stretchMinStraight = 0.6;
  double stretchEdgeAgreementPx = 2.0;
  // A caption pressed against a light border, with no clear line between,
  // spans at most this share of a line across the print (its median line):
  // short words under a print span a half to seven tenths of it ...
  double captionPressedMaxSpan = 0.75;
  // ... its lines nearer the print differ in span by at most this share: a
  // tilted print's corner widens by a tenth and more per line ...
  double captionPressedEvenShare = 0.1;
  // ... and the print's own lines beyond span at least this share: a
  // border's edge, blurred, reaches it within a line of the caption's end.
  double captionPrintWidenShare = 0.85;
  // ... having grown by at least this share over the captionBlurLines lines
  // before: a slow taper of the bed's shading or a corner's grows a few
  // hundredths.
  double captionPrintJumpShare = 0.15;
  // Such a caption is at least this many lines deep: a rounded corner's
  // first lines, as narrow, are fewer.
  int captionPressedMinLines = 6;
  // Its lines ink at most this share of their own span: handwriting, blurred
  // on the reduced copy, inks two thirds to four fifths of it, the solid edge
  // of a print touching this one, or of a dark picture, nine tenths and more.
  double captionPressedMaxFill = 0.82;

  // ---- Splitting
  // A line across a region is gap when less than this share of it is photograph ...
  double gapMaxPhotograph = 0.15;
  // ... with lines at least this share photograph on both sides of it ...
  double gapSidesMinPhotograph = 0.6;
  // ... and the gap runs on while lines stay below this share.
  double gapEdgeShare = 0.3;
  // A straight seam between touching prints is looked for only in a region
  // filling less than this share of its rectangle: most prints' regions fill
  // 0.99 and more of it, two prints touching a few millimetres out of line
  // 0.97 to 0.98, and laid nearly flush, one's corners rounded, 0.986; a
  // single print's region filling less, a rounded one's, is left whole by the
  // seam's own tests below ...
  double seamMaxFill = 0.99;
  // ... where on at least this share of the lines across it the colour
  // changes most at the seam, by at least seamMinStep (the three channels'
  // differences summed), and this many times more often than beside it.
  // Where the outline runs straight on past it only the picture speaks for
  // it: a print's edge crosses all but a few lines (0.96 and more, a light
  // frame against a print), a straight line in one picture fades out in
  // places (a pole against a sky, 0.90) ...
  double seamMinShare = 0.95;
  // A seam's line across the region is at least this share of a typical line.
  double seamMinLength = 0.5;
  int seamMinStep = 18;
  double seamOverNeighbours = 3.0;
  // ... where the two sides are different photographs: the mean colours of
  // bands on either side lie at least this far apart (the BGR distance); a
  // straight line in one picture, a wall's mortar or a horizon, has the same
  // picture on both sides. Seams on composed sheets lie 25 and more apart,
  // lines inside a picture under 9.
  double seamMinSidesApart = 15.0;
  // ... and apart in hue (the colours scaled to one brightness) by at least
  // this, or line by line by at least seamMinLinesApart (the median over the
  // lines): seams on composed sheets differ in hue by 5 and more, a sky's
  // fade into a grey picture by under 1 and line by line by under 15.
  double seamMinHueApart = 2.0;
  double seamMinLinesApart = 20.0;
  // The bands are the region's width divided by this, at least seamBandMinPx,
  // and begin seamBandSkipPx from the seam, past its blur.
  int seamBandDivisor = 6;
  int seamBandMinPx = 10;
  int seamBandSkipPx = 3;
  // ... and each side of it fills at least this share of its own rectangle,
  // as far as that lies past the bands along the scan's edges: an instant
  // frame whose corner the lamp's band cuts, its white edges partly lost to
  // the bed, fills 0.91 of what lies past the band.
  double seamPartMinFill = 0.9;
  // Where the region's outline steps by at least seamOutlineStepPx (about
  // 1.5 mm on the reduced copy; a tilted side's staircase moves it by one, a
  // notch where a dark picture meets a dark lid by three) between the
  // seamOutlineLines lines on either side of a line, a seam there needs only
  // seamAtStepMinShare and seamAtStepOverNeighbours times the lines beside
  // it: seams beside a busy picture reach 0.68, or twice the lines beside
  // them; lines inside a busy picture reach 0.7 too, but not where the
  // outline steps.
  int seamOutlineStepPx = 4;
  int seamOutlineLines = 6;
  double seamAtStepMinShare = 0.65;
  double seamAtStepOverNeighbours = 2.0;
  // Slivers this wide and less are opened away from the parts of a seam's cut.
  int seamSliverPx = 2;
  // Gaps and seams are looked for this deep, so one region holds at most 2^depth prints.
  int splitDepth = 4;
  // A gap between prints has straight edges: each is read this far (lines)
  // beyond its band, or as far as the band is wide, and is straight along
  // the lines whose nearest photograph lies within this of one line ...
  int gapEdgeReachPx = 6;
  double gapEdgeStraightPx = 1.5;
  // ... along at least this share of them on one side at least: on composed
  // sheets the prints' edges are straight along seven tenths and more of
  // their lines, the band where a night picture crosses the lid's level ends
  // along four tenths at most.
  double gapEdgeMinStraight = 0.5;
  // A dark gap's band at least this many lines wide (two prints' blurred
  // edges fill a narrower one here and there) is a stretch of one picture
  // where the picture crosses it this many times and more: a wall's joints
  // cross a dark column of its bricks three times and more, and on a black
  // lid nothing crosses the paper between two prints.
  int gapCrossingMinWidth = 4;
  int gapMinCrossings = 3;

  // ---- Edge fitting at full resolution
  // Samples along a side: one per this many sheet pixels, within the bounds below.
  int sideSampleSpacingPx = 8;
  int minSideSamples = 8;
  int maxSideSamples = 64;
  // The side's ends, where a rounded or torn corner bends away, are left out.
  double sideEndShare = 0.1;
  // A drop in the profile is an edge when it exceeds this many times the noise ...
  double edgeOverNoise = 4.0;
  // ... and this share of the strongest drop on the same profile ...
  double edgeOfStrongest = 0.2;
  // ... and this many levels.
  double minEdgeDrop = 5.0;
  // A profile back at the sheet that rises again and stays up for this many
  // half pixels has reached another print across a narrow gap.
  int otherPrintHalfPx = 6;
  // A print's thickness shadow is a run at least this much darker than the
  // sheet, no wider than this share of the side's length nor than minShadowPx
  // where that is more.
  double minShadowDarkness = 12.0;
  double maxShadowShare = 0.012;
  double minShadowPx = 3.0;
  // ... and no narrower than this, in sheet pixels.
  double minShadowRunPx = 2.5;
  // A shadow's colour lies within this of the sheet's colour darkened: levels,
  // or spreads of the sheet's noise where that is more.
  double shadowGreyLevels = 6.0;
  double shadowGreySpreads = 3.0;
  // A shadow's run is at its darkest, typically along the side, at most this
  // share of the sheet's light below it: a shadow takes about a third, a dark
  // grey stretch of a picture beside its cut edge on a black lid a half.
  double shadowMaxDepthShare = 0.45;
  // A side casts a shadow when at least this share of its samples shows both
  // of the shadow's sides, at widths that agree within this share of their median.
  double minShadowShareOfSide = 0.5;
  double shadowWidthAgreement = 0.25;
  // A side needs edges on at least this share of its samples to be fitted.
  double minSideEvidence = 0.3;
  // ... and a fitted side the backing of at least this share of them.
  double minSideSupport = 0.25;
  // A side not found within its reach is looked for again this much further out.
  double wideReachFactor = 2.5;
  // ... and a side still without an edge once more this far out: a region
  // that took some of the fading bed with a border lies a border's width and
  // more outside the picture's edge, which the wider reach may miss.
  double lostSideReachFactor = 4.0;
  // ... where it must be backed by this share of its profiles: a picture's
  // edge that far in is backed by nine in ten and more, the texture of a
  // picture running off the scan by seven in ten.
  double lostSideSupport = 0.85;
  // A side on the scan's edge moves in to an edge just inside it that at
  // least this share of its samples back.
  double insideScanEdgeSupport = 0.75;
  // A side leaning further than this from the others is placed again from its
  // edges with their direction: a print is a rectangle, and a side that shows
  // over part of its length only must not turn it.
  double sideLeanToleranceDegrees = 0.6;
  // A print's corner may lie this far beyond the scan's edge (sheet pixels)
  // before the side the scan cuts moves in.
  double scanOverhangPx = 0.5;
  // A sample backs a fitted side when its edge lies this near the line.
  double supportPx = 1.0;
  // Residuals beyond this many robust spreads are trimmed before the side is fitted again.
  double lineTrimSpreads = 3.0;
  double lineTrimMinPx = 0.75;

  // A side too faint for single profiles is cut into this many stretches and
  // averaged along each, over taps this far apart (sheet pixels), at most
  // this many a stretch: enough to take the noise a hundredfold down.
  int faintStretches = 16;
  double faintTapSpacingPx = 2.0;
  int faintMaxTaps = 48;
  // An averaged drop is an edge at this many levels: a cream border on a cream
  // bed steps by about five ...
  double minFaintDrop = 2.5;
  // ... and on a black lid at this many: a grey picture's dark margin a few
  // levels off the lid steps by about two over a pixel, while nearer the
  // lid's averaged grain (a drop of 1.25 is met in a shadow's fade) a side
  // latches onto the bed beyond the print.
  double minFaintDropOnLid = 1.75;
  // ... and beyond it the average stays this near the sheet's colour.
  double faintBedLevels = 4.0;
  // Within the scan's blur of a print's edge the shadow takes on some of the
  // picture's colour: there a shadow's colour lies up to this many times the
  // grey limit off the sheet's colour darkened.
  double shadowBlurGreyFactor = 2.0;
  // ... and beside a vivid picture up to this share of the picture's own
  // off-greyness, read this many half pixels inside the shadow's inner end.
  double shadowBlurColourShare = 0.15;
  int shadowBlurReachSteps = 6;
  // A side fitted through a shadow's inner ends has the backing of at least
  // this share of its samples: a shadow's inner side backs a third and more,
  // a textured picture's dark ends a fifth.
  double minShadowSideSupport = 0.3;
  // A shadow's widths along a side spread (their median deviation) by at most
  // this share of their median: a shadow's by a tenth, a textured picture's
  // dark ends by a fifth and more.
  double shadowWidthSpread = 0.2;
  // Beside a grey picture darker than the shadow, the step from the shadow
  // into the picture is at least this many times the shadow's soft outer side.
  double shadowStepOverOuter = 2.0;
  // A shadow's width is taken from at least this many profiles showing both
  // its sides: fewer, and one picture's edge decides it.
  int minShadowWidths = 6;
  // A side its single profiles back on less than this share of them is
  // fitted again from averaged stretches, and the better backed fit kept.
  double faintRetrySupport = 0.6;
  // ... when it lies within this of the single profiles' fit (sheet pixels)
  // at both ends: a shadow's outer side lies three and more beyond.
  double faintRetryAgreementPx = 1.5;
  // A side found inside a band along the scan's edge is the print's own edge
  // when it lies further than this from the scan's edge (reduced-copy
  // pixels): nearer, it is where the print runs off the scan, rounded by
  // the band's last lines.
  double bandScanEdgePx = 2.5;
  // A side along the scan's edge leaning from it by more than this belongs
  // to a tilted print a band cuts: the region's own sides, digitised, lean
  // by a few tenths of a degree at most.
  double bandCutLeanDegrees = 0.5;
  // Beside a picture as dark and grey as a thickness shadow, the shadow's
  // inner side is the offset at which a side's profiles change, on average,
  // at least this many times more than at the other offsets within a
  // shadow's width (the picture's detail), and a profile's own change there
  // counts by as much: on composed sheets a shadow's inner side stands out
  // by three times and more.
  double commonStepOverTexture = 2.0;
  // ... where the outer side of the shadow steps, over the pixel its drop is
  // read across, by at most this share of the step from two pixels inside
  // it to two pixels beyond: a shadow's soft side by a third, a print's cut
  // edge by nearly all of it.
  double shadowOuterSoftness = 0.6;
  // Beyond a print's edge, a shadow on a dark sheet is at least this share of
  // the sheet's brightness darker than it (where that is less than
  // minShadowDarkness): a shadow takes about a third of the light, a black
  // lid's grain a twentieth.
  double darkLidShadowShare = 0.15;
  // A shadow beyond a side is another print's, across a narrow gap, when its
  // fall from the side is less steep than this share of its rise at the far
  // end (a print's own shadow falls from the print's sharp edge and fades
  // out; another's fades in from the gap and ends at that print's edge); the
  // side is then looked for again inside it, from this many sheet pixels in.
  double neighbourShadowSharpness = 0.6;
  double neighbourShadowClearPx = 1.0;
  // ... and the gap is bed this far inside the line, in reduced-copy pixels
  // (a gap of a millimetre is 2.7 of them): its colour lies within this many
  // times the sheet's own level of the sheet's colour, which the sheet's
  // model places up to nine levels off between prints; a picture lies far off.
  double neighbourGapDepth = 0.6;
  double neighbourGapLevels = 2.0;
  // A side fitted to the neighbour's own edge, with no shadow read inside it
  // (a cut edge's sharp drop), has that neighbour's shadow just inside it: it
  // is looked for there at these shares of the widest shadow a side of its
  // length casts (a shadow spans about a third of that at 300 dpi).
  double neighbourShadowProbeShares[3] = {0.25, 0.4, 0.55};
  // A side's edges are taken to scatter about it by no less than this (sheet
  // pixels) when its lean is weighed against the others': a sharp edge found
  // to a few hundredths on each profile is still no surer than the print's
  // own cut, and must not outweigh every other side.
  double squareScatterFloorPx = 0.15;
  // Past this leverage one edge decides a side's lean alone (three evenly
  // spread edges reach 0.83, five 0.6): the fit there cannot tell it astray.
  double squareMaxLeverage = 0.9;
  // The compressor codes the scan in blocks this many pixels wide, and a
  // faint or hue-only edge running near a block row snaps onto it.
  int compressorBlockPx = 8;
  // An edge this close to a block row lies where the block, not the print,
  // put it: a print's true edge meets a given row so closely on one profile in 16.
  double squareBlockPinPx = 0.25;
  // A side with at least this share of its edges on one block row is pinned
  // square to the scan along it, and its lean is the block's, not the print's.
  double squarePinnedShare = 0.5;
  // A profile's outermost drop is a print's cut edge, and no shadow's outer
  // side, when its fall over one pixel is at least this share of the step
  // from a pixel outside it to this many half-pixel steps inside: a cut edge
  // falls by seven tenths of it and more on composed sheets, a thickness
  // shadow's penumbra by two fifths and less.
  double sharpDropShare = 0.6;
  int sharpDropSpanSteps = 4;
  // ... over a step of at least this many levels: a faint drop's share is
  // the noise's, and on composed sheets a grey picture's edge steps by a
  // hundred levels and more.
  double sharpDropMinStep = 24.0;
  // A side fitted where a washed-out sky fades into the bed lies inside the
  // print: the sides beside it still show their edge past that corner. Their
  // edge is read as the mean step across them from this many to this many
  // sheet pixels either side (clear of a side's blur, within a thin border) ...
  double fadeDepthFromPx = 2.0;
  double fadeDepthToPx = 8.0;
  // ... in steps of this many pixels along them, averaged over this many
  // steps (a gap to a print in line with this one breaks it) ...
  double fadeStepPx = 2.0;
  int fadeWindowSteps = 4;
  // ... and it goes on while that mean stays at this many levels (six times
  // the averaged noise, below the faintest white border's step) and this
  // share of the step along the side before the corner ...
  double fadeMinStep = 1.5;
  double fadeStepShare = 0.35;
  // ... read between these shares of the side's length from the corner: clear
  // of a rounded corner, and near enough to see the same picture and lamp.
  double fadeReferenceFromShare = 0.1;
  double fadeReferenceToShare = 0.3;
  // The side moves out only past this share of the neighbour's length, and
  // no further than the second share: a thickness shadow or a rounded corner
  // carries the step on by up to a twentieth of the side, a fade on composed
  // sheets takes from a sixteenth to a quarter; an edge going on further is
  // another print's in line beyond a narrow gap.
  double fadeMinRunShare = 0.05;
  double fadeMaxRunShare = 0.5;
  // A thickness shadow is darkest at the print's edge: the step across a side
  // is read from the darkest place no further than this many sheet pixels
  // inside the side as fitted (a shadow's width at 300 dpi).
  double shadowFadeInsidePx = 4.0;
  // A side is a shadow's outer side when its step, from four fifths of the
  // way down to a fifth, is this many times as wide as the sharpest of the
  // print's other sides: a cut edge's spans about a pixel at 300 dpi, a
  // shadow's fade two and a half and more, a dark picture's low edge two.
  double shadowFadeOverCutEdge = 1.6;
  // ... and the print's edge lies this many of those widths inside the fade's
  // half-way point: a blurred step is within a hundredth of its depth there.
  double shadowFadeToDepth = 1.5;
  // ... where what lies inside the fade takes at least this share of the
  // sheet's light: a shadow takes about a third, a night picture fading into
  // a black lid at its edge is seen from a sixth.
  double shadowFadeMinShare = 0.22;
  // ... and it is as grey as this share of the shadow's grey limit: averaged
  // along a side, a shadow on a black lid is within two levels of the lid's
  // colour darkened, a night picture's low edge often five and more.
  double shadowFadeGreyShare = 0.5;
  // ... or, beside a vivid picture, within this share of the picture's own
  // off-greyness a few pixels further in: a shadow the picture's colour
  // spreads into keeps two fifths of it, a picture's own low edge seven
  // tenths and more.
  double shadowFadePictureColourShare = 0.5;
  // A fade no sharper than the print's other sides is a shadow's too when it
  // is at most this share as far from the sheet's colour darkened as the
  // greyest of theirs: a star field's or a night scene's sides step as softly
  // as a shadow fades, in the picture's colour (two and a half levels off
  // and more on composed sheets), where the shadow keeps the lid's (one).
  double shadowFadeGreyOverPicture = 0.5;
  // A shadow's run found inside a side is a dark grey picture's, and its
  // outer side the print's cut edge, when it is more than this many times as
  // wide as that outer side's fade reaches (shadowFadeToDepth of its widths):
  // a shadow's run is its fade, a picture's dark stretch from half as wide
  // again to several times it.
  double shadowRunOverFade = 1.5;
  // A tilted print's side that a band cut, with no edge near the region's
  // end, lies at an edge out towards the scan's edge backed by at least this
  // share of its profiles: a washed-out sky fading into the bed shows no step
  // over up to half the side, and beside a sky the lamp's fall-off shades
  // the bed so steeply that a thickness shadow's outer side, a shadow's width
  // off, shows instead; a picture running off the scan shows its texture
  // scattered.
  double bandSideSupport = 0.4;

  // ---- Borders of nearly the bed's colour
  // A border is looked for out to this share of the print's shorter side
  // (an instant print's bottom frame is the widest) ...
  double maxBorderShare = 0.45;
  // ... is at least this share of it wide (a thickness shadow is narrower) ...
  double minBorderShare = 0.01;
  // ... differs from the bed by at least this, averaged along the side ...
  double minBorderContrast = 1.5;
  // ... and is as uniform along the side as this many levels plus spreads of
  // the sheet's noise.
  double borderUniformLevels = 3.0;
  double borderUniformSpreads = 3.0;
  // A border shows beside at least this many of the sides that can show one.
  int minBorderedSides = 3;
  // The bed beyond it is read over this many profile steps, and lies within
  // this many levels (or three noise spreads) of the sheet's colour there.
  int bedStepsBeyond = 4;
  double bedMatchLevels = 6.0;
  // Its colour is read this far (sheet pixels) outside the picture's edge.
  double borderStartPx = 3.0;
  // The profile outwards has at most this many steps and averages this many
  // samples along the side.
  int borderProfileSteps = 160;
  int borderSamples = 96;
  // Samples along the side where the border's end is placed to a quarter pixel.
  int borderFineSamples = 512;
  // Beside the picture's edge the border's colour settles over at least this
  // many sheet pixels, whatever the resolution: a compressor keeps colour at
  // half resolution in blocks of eight, and its ringing off a picture's edge
  // swings a white border's blue and red by two or three levels that far out.
  double borderSettlePx = 16.0;
  // A side already on the border's outer edge shows the border just inside
  // it, within this of the colour found beside the other sides: on composed
  // sheets a frame's sides lie within 4 of each other (the lamp's light
  // varies across a print), the bed's shading taken for a border 7 and more
  // away, a picture's uniform edge 29 and more.
  double borderSameLevels = 5.0;
  // A border fading with the lamp's light is read against the slope of this
  // many profile steps either side (a frame's bottom spans a hundred) ...
  int fadingSlopeSteps = 8;
  // ... and no other place along the profile steps by more than this share
  // of its end's step: on composed sheets a fading frame's end steps three
  // times more than anything else.
  double fadingRivalShare = 0.6;
  // A side whose own search lost its border looks for the border's end
  // within this share of the width the other sides found (or two profile
  // steps where that is more): a lab cuts the border as wide on every side,
  // to a twentieth, and a neighbour or the bed's shading that happens to turn
  // near that width lies further off.
  double borderWidthAgreement = 0.05;
  // ... where the mean along the side turns by at least this many levels
  // (twice the faintest border's contrast, above the averaged noise) ...
  double minBorderTurn = 3.0;
  // ... and this many times more than anywhere across the border before it:
  // the lamp's fall-off drifts the border's colour by a few levels per step,
  // a border's end steps by several times that.
  double borderTurnOverInside = 2.0;
  // ... or, for a side fitted inside a band along the scan's edge, by more
  // than anywhere before it: the fall-off there halves the border's step to
  // the bed and drifts the border by a level a step.
  double bandBorderTurnOverInside = 1.0;
  // The border's width spans at least this many of the steps it is read in:
  // its blur at either end, the flat stretch between and the turn.
  int borderMinSteps = 12;
  // Seen from a print's own outer edge inwards, the border ends at the
  // picture, by at least this many levels and this many times more sharply
  // than anything across the border: a picture's edge against its border
  // turns by a hundred levels and more, a hundred times the border's grain; a
  // flat stretch of a picture ending in a shade by a few times and ten levels.
  double minPictureTurn = 30.0;
  double pictureTurnOverInside = 10.0;
  // Where no side finds a border outwards, at least this many sides seen
  // from the border's outer edge inwards show it as wide before the others
  // look for it: one uniform stretch inside a print's edge is as often a
  // flat part of the picture.
  int minSidesWithin = 2;
  // A moved side takes the lean of the border's end read along each half of
  // it when that leans from the picture's edge by no more than this: a
  // picture's ragged edge leans its fit by a few tenths of a degree.
  double maxBorderLeanDegrees = 0.5;
  // A side with no edge of its own looks for the picture's edge inside its
  // border no further in than this share of the way to the opposite side,
  // and from this share of it outside: the reduced copy puts such a side on
  // the picture's edge at most a narrow border inside (a tenth of the
  // print), or out on the bed by a fifth of it at most.
  double lostSideBorderShare = 0.3;
  double lostSideOutwardShare = 0.1;
  // ... where each of the border's ends steps within this many sheet pixels,
  // the scan's blur, by at least bedMatchLevels: the lamp's fall-off drifts
  // the border's colour by half a level a pixel.
  double lostSideStepPx = 4.0;
  // A side at a border's outer edge is placed at the middle of the border's
  // step to the bed, read this far (sheet pixels) either side of it: the
  // compressor's half-resolution colour spreads a cream border's step on an
  // off-white bed over about four pixels either way ...
  double borderStepReachPx = 6.0;
  // ... in this many stretches of the side, each averaged over taps this far
  // apart (sheet pixels), at most this many: the compressor's error swings
  // the middle by a pixel from one stretch to the next where the print lies
  // nearly square to the scan, and sixteen stretches show that swing; two
  // dozen taps take the noise down fivefold, and more, at 600 dpi and
  // beyond, cost more time than they win.
  int borderStepStretches = 16;
  double borderStepTapSpacingPx = 1.0;
  int borderStepMaxTaps = 24;
  // ... where the mean colour across the step strays no further than this
  // share of the step beyond the border's colour or the bed's (a thickness
  // shadow darkens it by several times the step) ...
  double borderStepStrayShare = 0.25;
  // ... and the side moves by at most this (sheet pixels): on composed
  // sheets the single profiles put such a side up to two and a half pixels
  // off; further off, the step is another.
  double borderStepMaxShiftPx = 3.0;
  // A side with no edge of its own on a black lid looks for its step into
  // the lid from this share of the fitter's reach inside it (the reduced
  // copy leaves such a side up to nine pixels out on the lid at 300 dpi,
  // where this reads eighteen in) to this many sheet pixels beyond it: past
  // the compressor's colour blur, two or three pixels, yet short of the
  // ringing off a neighbour's edge a millimetre (twelve pixels) away ...
  double lostSideStepReachShare = 0.75;
  double lostSideStepBeyondPx = 4.0;
  // ... where at least this share of the stretches show a step with their
  // middles within this many sheet pixels of the median: a print's cut edge
  // is straight (on composed sheets 12 of 15 stretches and more agree that
  // closely), the steps of a picture's texture scatter. A side fitted
  // there from averaged profiles is placed at its step the same way, read
  // borderStepReachPx either side of it.
  double lostSideStepMinShare = 0.5;
  double lostSideStepAgreementPx = 1.5;
  // Facing a band along the scan's edge, the bed just beyond a border's step
  // is matched with the bed this many times the step's reach out: the lamp's
  // fall-off there darkens the bed past the surface's colour by ten levels
  // and more, but by a fifth of a level a pixel only.
  double bandBedProbeReaches = 2.0;
  // A seam fitted at a neighbour's edge across a narrow gap has the bed this
  // far (sheet pixels) inside it: past the scan's blur of a pixel, within
  // the narrowest gap the reduced copy closes, two pixels of it at 300 dpi.
  double seamGapProbePx = 1.5;

  // ---- Scoring
  // A corner this many degrees from square takes the rectangularity to zero.
  double squareToleranceDegrees = 6.0;
  // What a side along the scan's own edge counts as evidence: it is certain
  // where it is, yet nothing in the scan shows it.
  double scanEdgeSupport = 0.75;
};

inline constexpr Tuning kTuning{};

}  // namespace sheetsplit::internal
