/*
 * Builds the closing part of an HTML page from a constant table of credits. Each table entry
 * becomes a name paragraph, one paragraph per holder and a line break, in table order, and the end
 * tags of the page follow. The text is put together anew on each call and nothing is kept between
 * calls. The page before it must already have opened the body and html elements, since this block
 * only closes them.
 */
#include "core/LogCredits.hpp"

#include "core/Logger.hpp"

namespace pex {

namespace {

// Up to this many lines naming holders of rights per entry.
constexpr int kMaxHolders = 6;

// The pointers refer to string literals, which last as long as the program, so nothing here is
// owned or freed. An entry with fewer than kMaxHolders holders leaves the remaining slots null,
// and one with more does not compile until the constant is raised. Adjacent literals join into
// one: the first OpenJPEG holder is written in two pieces and needs the space that ends the first,
// and a comma forgotten between two holders would merge them into one paragraph.
struct Credit {
    const char16_t* name;                    // name and version, class "c0"
    const char16_t* holders[kMaxHolders];  // one "c1" paragraph each
};

// The libraries as this build links them or loads them when first needed
// (FFmpeg, FluidSynth; OpenCV through the engine's OpenCV module) and the data
// files it reads (Debian 12 packages), with the holders named in each
// package's copyright file.
const Credit kCredits[] = {
    {u"Pexil Engine March 2016 (x86)", {u"Copyright (c) 2016 The Pexil Engine developers"}},
    {u"fmt 9.1.0",
     {u"Copyright (c) 2012-2020 Victor Zverovich", u"Copyright (c) 2018-2020 Remotion (Igor Schulz)",
      u"Copyright (c) 2019 Paul Dreik"}},
    {u"libpng 1.6.39",
     {u"Copyright (c) 1995-2022 The PNG Reference Library Authors", u"Copyright (c) 1998-2018 Glenn Randers-Pehrson",
      u"Copyright (c) 2018-2022 Cosmin Truta"}},
    {u"zlib 1.2.13", {u"Copyright (C) 1995-2013 Jean-loup Gailly and Mark Adler"}},
    {u"libjpeg-turbo 2.1.5",
     {u"Copyright (C) 1991-2020 Thomas G. Lane, Guido Vollbeding (Independent JPEG Group)",
      u"Copyright (C) 2009-2023 D. R. Commander", u"Copyright (C) 1999-2006 MIYASAKA Masaru"}},
    {u"OpenJPEG 2.5.0",
     {u"Copyright (c) 2002-2011 Communications and Remote Sensing Laboratory, Universite catholique de Louvain "
      u"(UCL), Belgium",
      u"Copyright (c) 2002-2011 Professor Benoit Macq", u"Copyright (c) 2001-2003 David Janssens",
      u"Copyright (c) 2002-2003 Yannick Verschueren", u"Copyright (c) 2003-2005 Francois Devaux and Antonin Descampe",
      u"Copyright (c) 2005 Herve Drolon, FreeImage Team"}},
    {u"libwebp 1.2.4", {u"Copyright (C) 2010 Google Inc. All rights reserved."}},
    {u"LibTIFF 4.5.0",
     {u"Copyright (c) 1988-1997 Sam Leffler", u"Copyright (c) 1991-1997 Silicon Graphics, Inc.",
      u"Copyright (c) 1985-1987, 1990 Regents of the University of California",
      u"Copyright (c) 1990, 1991 Digital Equipment Corporation"}},
    {u"giflib 5.2.1",
     {u"Copyright (c) 1997 Eric S. Raymond", u"Copyright (c) 1989 Gershon Elber"}},
    {u"OpenCV 4.6.0",
     {u"Copyright (C) 2000-2022 Intel Corporation, all rights reserved.",
      u"Copyright (C) 2009-2011 Willow Garage Inc., all rights reserved.",
      u"Copyright (C) 2009-2016 NVIDIA Corporation, all rights reserved.",
      u"Copyright (C) 2010-2013 Advanced Micro Devices, Inc., all rights reserved.",
      u"Copyright (C) 2013 OpenCV Foundation"}},
    {u"zxing-cpp 1.4.0",
     {u"Copyright (c) 2007-2016 ZXing authors", u"Copyright (c) 2016-2022 Nu-book Inc.",
      u"Copyright (c) 2017-2022 Axel Waggershauser"}},
    {u"libqrencode 4.1.1",
     {u"Copyright (C) 2006-2017 Kentaro Fukuchi", u"Copyright (C) 2002, 2003, 2004, 2006 Phil Karn, KA9Q"}},
    {u"libzip 1.7.3", {u"Copyright (C) 1999-2017 Dieter Baron and Thomas Klausner"}},
    {u"FFmpeg 5.1.9 (libavformat, libavcodec, libavutil, libswresample, libswscale)",
     {u"Copyright (c) 2000-2010 Fabrice Bellard", u"Copyright (c) the FFmpeg developers"}},
    {u"mpg123 1.31.2",
     {u"Copyright (c) 1995-2021 by the mpg123 project", u"Copyright (c) 2008 Christian Weisgerber",
      u"Copyright (c) 2006-2007 by Zuxy Meng"}},
    {u"libogg 1.3.5", {u"Copyright (c) 1994-2020 Xiph.Org Foundation"}},
    {u"libvorbis 1.3.7", {u"Copyright (c) 2002-2020 Xiph.org Foundation"}},
    {u"Opus 1.3.1",
     {u"Copyright (c) 2001-2018 Xiph.Org Foundation", u"Copyright (c) 2007-2008 CSIRO",
      u"Copyright (c) 2001-2011 Timothy B. Terriberry", u"Copyright (c) 2014 Cisco Systems, Inc.",
      u"Copyright (c) 2017 Google Inc."}},
    {u"SDL 2.26.5", {u"Copyright (C) 1997-2023 Sam Lantinga"}},
    {u"libX11 1.8.4",
     {u"Copyright 1984-1994, 1998 The Open Group", u"Copyright 1985-1991, 1994, 1996 X Consortium",
      u"Copyright 2000 The XFree86 Project, Inc.",
      u"Copyright 1990-1992, 1999, 2000, 2004, 2009, 2010 Oracle and/or its affiliates",
      u"Copyright (C) 2003-2006, 2008 Jamey Sharp, Josh Triplett", u"Copyright (c) 2009 Red Hat, Inc."}},
    {u"libglvnd 1.6.0",
     {u"Copyright (c) 2013-2017 NVIDIA Corporation", u"Copyright (c) 2007-2013 VMware, Inc",
      u"Copyright (c) 2010 Intel Corporation", u"Copyright (c) 2008-2018 The Khronos Group Inc."}},
    {u"libepoxy 1.5.10", {u"Copyright (c) 2013-2014 Intel Corporation"}},
    {u"FreeType 2.12.1", {u"Copyright (C) 1996-2022 David Turner, Robert Wilhelm and Werner Lemberg"}},
    {u"SoundTouch 2.3.2", {u"Copyright (c) 2001-2020 Olli Parviainen"}},
    {u"KissFFT 131.1.0", {u"Copyright (c) 2003-2022 Mark Borgerding", u"Copyright (c) 2020-2022 Vasyl Gello"}},
    {u"tinyobjloader 2.0.0rc10", {u"Copyright (c) 2012-2021 Syoyo Fujita and many contributors"}},
    {u"FluidSynth 2.3.1",
     {u"Copyright (C) 2000-2021 Peter Hanappe and others", u"Copyright (C) 2018 Carlo Bramini",
      u"Copyright (C) 2003 Markus Nentwig"}},
    {u"TimGM6mb 1.3",
     {u"Copyright (c) 2004 Tim Brechbill", u"Copyright (c) 2010 David Bolton",
      u"Licensed under the GNU General Public License, version 2"}},
    {u"Boost 1.74.0", {u"Copyright Boost project contributors", u"Boost.Container: Copyright Ion Gaztañaga"}},
};

// Appends one paragraph on a line of its own. Only the text is escaped; the class goes into the
// attribute as it stands, so it must be a plain name such as the c0 and c1 used below.
void AppendParagraph(String& out, const char16_t* cls, const char16_t* text) {
    out += u"<p class=\"";
    out += cls;
    out += u"\">";
    // Escaping turns quotes, ampersands and angle brackets into entities, so a credit cannot end
    // the paragraph early; other characters, accented letters included, pass unchanged.
    out += HtmlEscape(text);
    out += u"</p>\n";
}

}  // namespace

// An entry with two holders gives four lines: its c0 paragraph, two c1 paragraphs and the break. A
// new table entry needs no change here.
String LogCreditsBlock() {
    String out = u"\n<br>\n";
    for (const Credit& c : kCredits) {
        AppendParagraph(out, u"c0", c.name);
        // Walks all kMaxHolders slots, so the unused ones, which are null, have to be skipped.
        for (const char16_t* holder : c.holders)
            if (holder) AppendParagraph(out, u"c1", holder);
        // Written once per entry, after its last holder, to set it apart from the next.
        out += u"<br>\n";
    }
    // Ends the document without a final newline, so the block has to be the last thing written to
    // the page.
    out += u"</body>\n</html>";
    return out;
}

}  // namespace pex
