<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>AboutBox</name>
    <message>
        <source>About this program</source>
        <translation>Über dieses Programm</translation>
    </message>
    <message>
        <source>Your webcam as a still camera.</source>
        <translation>Ihre Webcam als Standbildkamera.</translation>
    </message>
    <message>
        <source>Grabs, saves and publishes by FTP.</source>
        <translation>Nimmt auf, speichert und veröffentlicht per FTP.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>CAdvancedUploadDlg</name>
    <message>
        <source>FTP over TLS always uses passive mode: libcurl cannot protect the data connection in active mode</source>
        <translation>FTP über TLS verwendet immer den passiven Modus: libcurl kann die Datenverbindung im aktiven Modus nicht schützen</translation>
    </message>
    <message>
        <source>Advanced upload settings</source>
        <translation>Erweiterte Upload-Einstellungen</translation>
    </message>
    <message>
        <source>Connection</source>
        <translation>Verbindung</translation>
    </message>
    <message>
        <source>Passive mode</source>
        <translation>Passiver Modus</translation>
    </message>
    <message>
        <source>Security</source>
        <translation>Sicherheit</translation>
    </message>
    <message>
        <source>None</source>
        <translation>Keine</translation>
    </message>
    <message>
        <source>FTP over TLS</source>
        <translation>FTP über TLS</translation>
    </message>
    <message>
        <source>SFTP</source>
        <translation>SFTP</translation>
    </message>
    <message>
        <source>WebDAV</source>
        <translation>WebDAV</translation>
    </message>
    <message>
        <source>CA file</source>
        <translation>CA-Datei</translation>
    </message>
    <message>
        <source>Key file</source>
        <translation>Schlüsseldatei</translation>
    </message>
    <message>
        <source>Archive retention</source>
        <translation>Aufbewahrung der Archivkopien</translation>
    </message>
    <message>
        <source>Keep for</source>
        <translation>Aufbewahren</translation>
    </message>
    <message>
        <source>days (0 keeps all copies)</source>
        <translation>Tage (0 = alle behalten)</translation>
    </message>
    <message>
        <source>At most</source>
        <translation>Höchstens</translation>
    </message>
    <message>
        <source>MB (0 sets no limit)</source>
        <translation>MB (0 = keine Grenze)</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
</context>
<context>
    <name>CCameraSettingsDlg</name>
    <message>
        <source>Camera Settings</source>
        <translation>Kameraeinstellungen</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>refused</source>
        <translation>abgelehnt</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>Default</source>
        <translation>Standard</translation>
    </message>
    <message>
        <source>Default: %1</source>
        <translation>Standard: %1</translation>
    </message>
</context>
<context>
    <name>CKSFileDialog</name>
    <message>
        <source>Certificates</source>
        <translation>Zertifikate</translation>
    </message>
    <message>
        <source>All files</source>
        <translation>Alle Dateien</translation>
    </message>
    <message>
        <source>Image files</source>
        <translation>Bilddateien</translation>
    </message>
    <message>
        <source>PNG files</source>
        <translation>PNG-Dateien</translation>
    </message>
    <message>
        <source>JPEG files</source>
        <translation>JPEG-Dateien</translation>
    </message>
    <message>
        <source>GIF files</source>
        <translation>GIF-Dateien</translation>
    </message>
    <message>
        <source>BMP files</source>
        <translation>BMP-Dateien</translation>
    </message>
</context>
<context>
    <name>CSetupDlg</name>
    <message>
        <source>Cannot load that image</source>
        <translation>Dieses Bild kann nicht geladen werden</translation>
    </message>
    <message>
        <source>The WebDAV server &quot;%1&quot; is not valid: %2.</source>
        <translation>Der WebDAV-Server „%1“ ist ungültig: %2.</translation>
    </message>
    <message>
        <source>The FTP server &quot;%1&quot; is not valid: %2.</source>
        <translation>Der FTP-Server „%1“ ist ungültig: %2.</translation>
    </message>
    <message>
        <source>Vornet Cam Setup</source>
        <translation>Vornet Cam einrichten</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Grabber device</source>
        <translation>Aufnahmegerät</translation>
    </message>
    <message>
        <source>Grabber settings</source>
        <translation>Aufnahme</translation>
    </message>
    <message>
        <source>Image size</source>
        <translation>Bildgröße</translation>
    </message>
    <message>
        <source>Upload settings</source>
        <translation>Hochladen</translation>
    </message>
    <message>
        <source>FTP server</source>
        <translation>FTP-Server</translation>
    </message>
    <message>
        <source>User name</source>
        <translation>Benutzername</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Passwort</translation>
    </message>
    <message>
        <source>Remote directory</source>
        <translation>Serververzeichnis</translation>
    </message>
    <message>
        <source>Upload filename</source>
        <translation>Dateiname auf Server</translation>
    </message>
    <message>
        <source>Grab &amp;&amp; Upload interval</source>
        <translation>Aufnahmeintervall</translation>
    </message>
    <message>
        <source>seconds</source>
        <translation>Sekunden</translation>
    </message>
    <message>
        <source>JPEG Quality</source>
        <translation>JPEG-Qualität</translation>
    </message>
    <message>
        <source>Caption &amp;&amp; Logo settings</source>
        <translation>Beschriftung und Logo</translation>
    </message>
    <message>
        <source>Caption text</source>
        <translation>Beschriftung</translation>
    </message>
    <message>
        <source>Location</source>
        <translation>Position</translation>
    </message>
    <message>
        <source>Top</source>
        <translation>Oben</translation>
    </message>
    <message>
        <source>Bottom</source>
        <translation>Unten</translation>
    </message>
    <message>
        <source>Add Date</source>
        <translation>Mit Datum</translation>
    </message>
    <message>
        <source>Grab Enhancement</source>
        <translation>Bildverbesserung</translation>
    </message>
    <message>
        <source>Auto Brightness</source>
        <translation>Auto-Helligkeit</translation>
    </message>
    <message>
        <source>Save to filesystem</source>
        <translation>Als Datei speichern</translation>
    </message>
    <message>
        <source>Upload to FTP server</source>
        <translation>Auf FTP-Server hochladen</translation>
    </message>
    <message>
        <source>Full path &amp;&amp; filename</source>
        <translation>Pfad und Dateiname</translation>
    </message>
    <message>
        <source>Logo filename</source>
        <translation>Logodatei</translation>
    </message>
    <message>
        <source>Top Left</source>
        <translation>Oben links</translation>
    </message>
    <message>
        <source>Top Right</source>
        <translation>Oben rechts</translation>
    </message>
    <message>
        <source>Bottom Left</source>
        <translation>Unten links</translation>
    </message>
    <message>
        <source>Bottom Right</source>
        <translation>Unten rechts</translation>
    </message>
    <message>
        <source>Make transparency from top left pixel</source>
        <translation>Farbe des Pixels oben links transparent</translation>
    </message>
    <message>
        <source>Archive</source>
        <translation>Archiv</translation>
    </message>
    <message>
        <source>Workarounds</source>
        <translation>Problemumgehung</translation>
    </message>
    <message>
        <source>Fails to grab when minimized</source>
        <translation>Nimmt minimiert nichts auf</translation>
    </message>
    <message>
        <source>Advanced...</source>
        <translation>Erweitert…</translation>
    </message>
</context>
<context>
    <name>CSystemTray</name>
    <message>
        <source>&amp;About Vornet Cam...</source>
        <translation>Ü&amp;ber Vornet Cam…</translation>
    </message>
    <message>
        <source>&amp;Grab &amp;&amp; Upload now</source>
        <translation>Jetzt &amp;aufnehmen und hochladen</translation>
    </message>
    <message>
        <source>&amp;Restore</source>
        <translation>&amp;Wiederherstellen</translation>
    </message>
    <message>
        <source>E&amp;xit</source>
        <translation>&amp;Beenden</translation>
    </message>
</context>
<context>
    <name>CVornetCamDlg</name>
    <message>
        <source>Caption text</source>
        <translation>Beschriftung</translation>
    </message>
    <message>
        <source>Countdown</source>
        <translation>Countdown</translation>
    </message>
    <message>
        <source>Activity log</source>
        <translation>Aktivitätsprotokoll</translation>
    </message>
    <message>
        <source>%1 sec</source>
        <translation>%1 s</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>Unpause</source>
        <translation>Fortsetzen</translation>
    </message>
    <message>
        <source>Error!</source>
        <translation>Fehler!</translation>
    </message>
    <message>
        <source>No Capture Filter!</source>
        <translation>Kein Aufnahmefilter!</translation>
    </message>
    <message>
        <source>This camera has no settings that can be adjusted here.</source>
        <translation>Diese Kamera hat keine Einstellungen, die sich hier ändern lassen.</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>&amp;Grab and Upload</source>
        <translation>&amp;Aufnehmen und hochladen</translation>
    </message>
    <message>
        <source>Setup...</source>
        <translation>Einrichten…</translation>
    </message>
    <message>
        <source>&amp;Pause</source>
        <translation>&amp;Pause</translation>
    </message>
    <message>
        <source>&amp;Adjust Camera...</source>
        <translation>&amp;Kamera einstellen…</translation>
    </message>
    <message>
        <source>About...</source>
        <translation>Über…</translation>
    </message>
</context>
<context>
    <name>DataExchange</name>
    <message>
        <source>Please enter an integer.</source>
        <translation>Bitte geben Sie eine ganze Zahl ein.</translation>
    </message>
    <message>
        <source>Please enter a positive integer.</source>
        <translation>Bitte geben Sie eine positive ganze Zahl ein.</translation>
    </message>
    <message>
        <source>Please enter an integer between %1 and %2.</source>
        <translation>Bitte geben Sie eine ganze Zahl zwischen %1 und %2 ein.</translation>
    </message>
</context>
<context>
    <name>FtpSession</name>
    <message>
        <source>enter a host name or address, with :port when the server uses another port (for example ftp.example.com or 192.0.2.7:2121), without ftp:// or a path</source>
        <translation>geben Sie einen Hostnamen oder eine Adresse ein, mit :Port, wenn der Server einen anderen Port verwendet (zum Beispiel ftp.example.com oder 192.0.2.7:2121), ohne ftp:// und ohne Pfad</translation>
    </message>
</context>
<context>
    <name>ProgramStart</name>
    <message>
        <source>Settings folder %1 can&apos;t be used (%2)</source>
        <translation>Der Einstellungsordner %1 kann nicht verwendet werden (%2)</translation>
    </message>
    <message>
        <source>vornetcam is already running with the settings in %1</source>
        <translation>vornetcam läuft bereits mit den Einstellungen in %1</translation>
    </message>
    <message>
        <source>Couldn&apos;t lock %1 (%2)</source>
        <translation>%1 konnte nicht gesperrt werden (%2)</translation>
    </message>
</context>
<context>
    <name>StillCamera</name>
    <message>
        <source>Failed to initialize Grabber!</source>
        <translation>Die Aufnahme konnte nicht gestartet werden!</translation>
    </message>
    <message>
        <source>Could not create filter graph</source>
        <translation>Der Filtergraph konnte nicht erstellt werden</translation>
    </message>
    <message>
        <source>No video capture device was detected on your system.</source>
        <translation>Auf Ihrem System wurde kein Videoaufnahmegerät gefunden.</translation>
    </message>
    <message>
        <source>The camera &quot;%1&quot; is not connected.</source>
        <translation>Die Kamera „%1“ ist nicht angeschlossen.</translation>
    </message>
    <message>
        <source>Could not read the camera&apos;s formats</source>
        <translation>Die Formate der Kamera konnten nicht gelesen werden</translation>
    </message>
    <message>
        <source>Could not put capture device in graph</source>
        <translation>Das Aufnahmegerät konnte nicht in den Graphen eingefügt werden</translation>
    </message>
    <message>
        <source>Could not create SampleGrabber (are the GStreamer base plugins installed?)</source>
        <translation>Der SampleGrabber konnte nicht erstellt werden (sind die GStreamer-Basis-Plugins installiert?)</translation>
    </message>
    <message>
        <source>Could not set media type</source>
        <translation>Der Medientyp konnte nicht festgelegt werden</translation>
    </message>
    <message>
        <source>Could not connect the camera to the grabber.<byte value="xd"/>
Is the capture device being used by another application?</source>
        <translation>Die Kamera konnte nicht mit dem Grabber verbunden werden.<byte value="xd"/>
Wird das Aufnahmegerät von einer anderen Anwendung verwendet?</translation>
    </message>
    <message>
        <source>Could not complete the graph with the live view</source>
        <translation>Der Graph konnte nicht mit der Live-Ansicht vervollständigt werden</translation>
    </message>
    <message>
        <source>Could not read the connected media type</source>
        <translation>Der verbundene Medientyp konnte nicht gelesen werden</translation>
    </message>
    <message>
        <source>Could not run graph</source>
        <translation>Der Graph konnte nicht gestartet werden</translation>
    </message>
</context>
<context>
    <name>StringTable</name>
    <message>
        <source>&amp;About VornetCam...</source>
        <translation>Ü&amp;ber VornetCam…</translation>
    </message>
    <message>
        <source>Windows sockets initialization failed.</source>
        <translation>Die Initialisierung der Windows-Sockets ist fehlgeschlagen.</translation>
    </message>
</context>
<context>
    <name>WebDavSession</name>
    <message>
        <source>only https:// or http:// addresses</source>
        <translation>nur Adressen mit https:// oder http://</translation>
    </message>
    <message>
        <source>the address holds a user name: enter it under Username</source>
        <translation>die Adresse enthält einen Benutzernamen: geben Sie ihn unter Benutzername ein</translation>
    </message>
    <message>
        <source>invalid host name</source>
        <translation>ungültiger Hostname</translation>
    </message>
    <message>
        <source>the address holds a query (?) or a fragment (#)</source>
        <translation>die Adresse enthält eine Abfrage (?) oder ein Fragment (#)</translation>
    </message>
</context>
</TS>
