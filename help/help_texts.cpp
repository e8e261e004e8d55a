// The read-only texts of the Help dialog. Each raw literal is one page;
// its lines are joined by single line feeds and no line feed follows the
// last line.
#include "help/help_texts.h"

namespace velmora {

// Text of the "Getting Started" page: the steps of one conversion and some tips.
const char* const GETTING_STARTED_TEXT = R"TXT(HOW TO USE IMAGE CONVERTER

1. SELECT INPUT:
   • Choose "Folder" to convert all images in a folder
   • Choose "Single File" to convert one image
   • Click "Browse" to select your input folder or file

2. SELECT OUTPUT DIRECTORY:
   • Click "Browse" next to "Output Directory"
   • Choose where you want converted images saved

3. CHOOSE TARGET FORMAT:
   • Select the format you want (PNG, JPEG, BMP, GIF, TIFF, WebP, ICO)
   • Adjust JPEG Quality slider if converting to JPEG/WebP

4. CONFIGURE OPTIONS:
   • Check "Maintain folder structure" to keep subfolder organization
   • Set "Max files per batch" to limit processing (prevents memory issues)
   • Choose duplicate handling: Skip, Overwrite, Auto-rename, or Ask

5. CONVERT:
   • Click "Convert Images" button
   • Watch the progress bar
   • Check "Show Conversion Log" after completion for details

TIPS:
• Use Settings (⚙ button) to configure default options
• For large batches, set a lower "Max files per batch" value
• Enable "Remove duplicates" in Settings to skip duplicate images
• Use "Auto-rename" for duplicate handling to avoid overwriting files)TXT";

// Text of the "Settings Guide" page: what every option of the Settings dialog does.
const char* const SETTINGS_GUIDE_TEXT = R"TXT(SETTINGS GUIDE

═══════════════════════════════════════════════════════════════
GENERAL SETTINGS
═══════════════════════════════════════════════════════════════

Remove Duplicate Images:
  • Enable to automatically detect and remove duplicate images
  • Detection Methods:
    - By file hash (MD5): Most accurate, compares file content
    - By file name: Compares filenames only
    - By file size and name: Compares size + filename

Scan Subfolders Recursively:
  • When enabled, processes all subfolders within selected folder
  • When disabled, only processes files in the main folder

Include Hidden Files and Folders:
  • Enable to process files/folders starting with "." (hidden)
  • Usually disabled for normal use

Follow Symbolic Links:
  • Enable to follow symbolic links (shortcuts)
  • Use with caution to avoid processing same files multiple times

File Size Filtering:
  • Minimum file size (KB): Skip files smaller than this
  • Maximum file size (MB): Skip files larger than this
  • Set to 0 for no limit

═══════════════════════════════════════════════════════════════
CONVERSION SETTINGS
═══════════════════════════════════════════════════════════════

Default Duplicate Handling:
  • Skip existing: Don't convert if output file already exists
  • Overwrite existing: Replace existing files
  • Auto-rename: Add number suffix (Copy 1, Copy 2, etc.)
  • Ask each time: Prompt for each duplicate (slower)

Maintain Folder Structure:
  • Keep the same folder organization in output directory
  • Example: input/folder1/img.jpg → output/folder1/img.png

Create Date-Based Subfolders:
  • Creates subfolders like "2025-01-15" in output directory
  • Useful for organizing conversions by date

Add Timestamp to Filenames:
  • Adds timestamp like "image_20250115_143022.png"
  • Prevents filename conflicts

Default JPEG/WebP Quality:
  • Quality range: 1-100 (higher = better quality, larger file)
  • Recommended: 85-95 for photos, 70-85 for web use

Default Target Format:
  • Sets the default format in the main window
  • Can be changed per conversion

═══════════════════════════════════════════════════════════════
ADVANCED SETTINGS
═══════════════════════════════════════════════════════════════

Maximum Files Per Batch:
  • Limits how many files processed at once
  • Lower values = less memory usage, more stable
  • Recommended: 500-1000 for normal systems
  • Use 100-500 for systems with limited RAM

Enable Multi-Threading:
  • Uses multiple CPU cores for faster conversion
  • May use more memory
  • Recommended: 2-4 threads for most systems

Number of Threads:
  • How many parallel conversions to run
  • More threads = faster but more memory usage
  • Don't exceed your CPU core count

Save Log File:
  • Saves conversion log to a text file
  • Useful for tracking conversions and debugging

Log File Location:
  • Where to save the conversion log
  • Default: AppData folder

Delete Originals After Conversion:
  • WARNING: Permanently deletes original files after successful conversion
  • Use with caution! Make backups first
  • Only deletes if conversion succeeds

Remove Empty Folders:
  • Deletes empty folders after conversion
  • Only removes folders that become empty)TXT";

// Text of the "Features" page: formats, features, keyboard shortcuts and advice.
const char* const FEATURES_TEXT = R"TXT(FEATURES & CAPABILITIES

═══════════════════════════════════════════════════════════════
SUPPORTED FORMATS
═══════════════════════════════════════════════════════════════

Input Formats:
  • JPEG/JPG - Most common photo format
  • PNG - Lossless format with transparency
  • BMP - Windows bitmap format
  • GIF - Animated images support
  • TIFF - High quality format
  • WebP - Modern efficient format
  • ICO - Icon files

Output Formats:
  • All input formats can be converted to any output format
  • Automatic format conversion and optimization
  • Quality settings for JPEG and WebP

═══════════════════════════════════════════════════════════════
BATCH PROCESSING
═══════════════════════════════════════════════════════════════

• Process thousands of images at once
• Progress tracking with real-time updates
• Memory-efficient processing
• Automatic error handling and logging
• Resume capability (skip already converted files)

═══════════════════════════════════════════════════════════════
DUPLICATE DETECTION
═══════════════════════════════════════════════════════════════

• MD5 hash-based detection (most accurate)
• Filename-based detection (fast)
• Size + filename detection (balanced)
• Automatic removal before conversion
• Prevents processing same images multiple times

═══════════════════════════════════════════════════════════════
FOLDER MANAGEMENT
═══════════════════════════════════════════════════════════════

• Maintain original folder structure
• Create date-based organization
• Recursive subfolder processing
• Empty folder cleanup
• Symbolic link support

═══════════════════════════════════════════════════════════════
MEMORY OPTIMIZATION
═══════════════════════════════════════════════════════════════

• Processes images one at a time
• Automatic garbage collection
• Configurable batch limits
• Low memory footprint
• Handles large files efficiently

═══════════════════════════════════════════════════════════════
USER INTERFACE
═══════════════════════════════════════════════════════════════

• Hierarchical file tree with expand/collapse
• Colorful icons for different file types
• Image preview panel
• Real-time progress tracking
• Conversion log viewer
• Responsive design for all screen sizes

═══════════════════════════════════════════════════════════════
KEYBOARD SHORTCUTS
═══════════════════════════════════════════════════════════════

• F1 - Open Help
• Ctrl+S - Open Settings
• Ctrl+Q - Exit Application

═══════════════════════════════════════════════════════════════
TIPS & BEST PRACTICES
═══════════════════════════════════════════════════════════════

1. For large batches (1000+ files):
   • Set max files per batch to 500-1000
   • Enable duplicate removal
   • Use "Skip existing" for duplicate handling

2. For quality photos:
   • Use JPEG quality 90-95
   • Maintain folder structure
   • Don't delete originals (make backups)

3. For web optimization:
   • Use JPEG quality 70-85
   • Consider WebP format
   • Enable optimization

4. For batch organization:
   • Use date-based folders
   • Add timestamps to filenames
   • Maintain folder structure

5. Memory management:
   • Lower batch size for limited RAM
   • Disable multi-threading if needed
   • Close other applications during large batches)TXT";

}  // namespace velmora
