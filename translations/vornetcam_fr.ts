<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR">
<context>
    <name>AboutBox</name>
    <message>
        <source>About this program</source>
        <translation>À propos de ce programme</translation>
    </message>
    <message>
        <source>Your webcam as a still camera.</source>
        <translation>Votre webcam en appareil photo.</translation>
    </message>
    <message>
        <source>Grabs, saves and publishes by FTP.</source>
        <translation>Capture, enregistre et publie par FTP.</translation>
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
        <translation>Le FTP sur TLS utilise toujours le mode passif&#xa0;: libcurl ne peut pas protéger la connexion de données en mode actif</translation>
    </message>
    <message>
        <source>Advanced upload settings</source>
        <translation>Paramètres d&apos;envoi avancés</translation>
    </message>
    <message>
        <source>Connection</source>
        <translation>Connexion</translation>
    </message>
    <message>
        <source>Passive mode</source>
        <translation>Mode passif</translation>
    </message>
    <message>
        <source>Security</source>
        <translation>Sécurité</translation>
    </message>
    <message>
        <source>None</source>
        <translation>Aucune</translation>
    </message>
    <message>
        <source>FTP over TLS</source>
        <translation>FTP sur TLS</translation>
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
        <translation>Fichier CA</translation>
    </message>
    <message>
        <source>Key file</source>
        <translation>Fichier de clé</translation>
    </message>
    <message>
        <source>Archive retention</source>
        <translation>Conservation des archives</translation>
    </message>
    <message>
        <source>Keep for</source>
        <translation>Conserver</translation>
    </message>
    <message>
        <source>days (0 keeps all copies)</source>
        <translation>jours (0 = tout conserver)</translation>
    </message>
    <message>
        <source>At most</source>
        <translation>Au plus</translation>
    </message>
    <message>
        <source>MB (0 sets no limit)</source>
        <translation>Mo (0 = sans limite)</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
</context>
<context>
    <name>CCameraSettingsDlg</name>
    <message>
        <source>Camera Settings</source>
        <translation>Réglages de la caméra</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>État</translation>
    </message>
    <message>
        <source>refused</source>
        <translation>refusé</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1&#xa0;: %2</translation>
    </message>
    <message>
        <source>Default</source>
        <translation>Par défaut</translation>
    </message>
    <message>
        <source>Default: %1</source>
        <translation>Par défaut&#xa0;: %1</translation>
    </message>
</context>
<context>
    <name>CKSFileDialog</name>
    <message>
        <source>Certificates</source>
        <translation>Certificats</translation>
    </message>
    <message>
        <source>All files</source>
        <translation>Tous les fichiers</translation>
    </message>
    <message>
        <source>Image files</source>
        <translation>Fichiers image</translation>
    </message>
    <message>
        <source>PNG files</source>
        <translation>Fichiers PNG</translation>
    </message>
    <message>
        <source>JPEG files</source>
        <translation>Fichiers JPEG</translation>
    </message>
    <message>
        <source>GIF files</source>
        <translation>Fichiers GIF</translation>
    </message>
    <message>
        <source>BMP files</source>
        <translation>Fichiers BMP</translation>
    </message>
</context>
<context>
    <name>CSetupDlg</name>
    <message>
        <source>Cannot load that image</source>
        <translation>Impossible de charger cette image</translation>
    </message>
    <message>
        <source>The WebDAV server &quot;%1&quot; is not valid: %2.</source>
        <translation>Le serveur WebDAV «&#xa0;%1&#xa0;» n&apos;est pas valide&#xa0;: %2.</translation>
    </message>
    <message>
        <source>The FTP server &quot;%1&quot; is not valid: %2.</source>
        <translation>Le serveur FTP «&#xa0;%1&#xa0;» n&apos;est pas valide&#xa0;: %2.</translation>
    </message>
    <message>
        <source>Vornet Cam Setup</source>
        <translation>Configuration de Vornet Cam</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Grabber device</source>
        <translation>Caméra</translation>
    </message>
    <message>
        <source>Grabber settings</source>
        <translation>Capture</translation>
    </message>
    <message>
        <source>Image size</source>
        <translation>Taille d&apos;image</translation>
    </message>
    <message>
        <source>Upload settings</source>
        <translation>Envoi</translation>
    </message>
    <message>
        <source>FTP server</source>
        <translation>Serveur FTP</translation>
    </message>
    <message>
        <source>User name</source>
        <translation>Nom d&apos;utilisateur</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Mot de passe</translation>
    </message>
    <message>
        <source>Remote directory</source>
        <translation>Dossier distant</translation>
    </message>
    <message>
        <source>Upload filename</source>
        <translation>Fichier distant</translation>
    </message>
    <message>
        <source>Grab &amp;&amp; Upload interval</source>
        <translation>Intervalle</translation>
    </message>
    <message>
        <source>seconds</source>
        <translation>secondes</translation>
    </message>
    <message>
        <source>JPEG Quality</source>
        <translation>Qualité JPEG</translation>
    </message>
    <message>
        <source>Caption &amp;&amp; Logo settings</source>
        <translation>Légende et logo</translation>
    </message>
    <message>
        <source>Caption text</source>
        <translation>Légende</translation>
    </message>
    <message>
        <source>Location</source>
        <translation>Position</translation>
    </message>
    <message>
        <source>Top</source>
        <translation>Haut</translation>
    </message>
    <message>
        <source>Bottom</source>
        <translation>Bas</translation>
    </message>
    <message>
        <source>Add Date</source>
        <translation>Avec la date</translation>
    </message>
    <message>
        <source>Grab Enhancement</source>
        <translation>Amélioration</translation>
    </message>
    <message>
        <source>Auto Brightness</source>
        <translation>Luminosité auto</translation>
    </message>
    <message>
        <source>Save to filesystem</source>
        <translation>Enregistrer sur disque</translation>
    </message>
    <message>
        <source>Upload to FTP server</source>
        <translation>Envoyer au serveur FTP</translation>
    </message>
    <message>
        <source>Full path &amp;&amp; filename</source>
        <translation>Chemin du fichier</translation>
    </message>
    <message>
        <source>Logo filename</source>
        <translation>Fichier du logo</translation>
    </message>
    <message>
        <source>Top Left</source>
        <translation>Haut gauche</translation>
    </message>
    <message>
        <source>Top Right</source>
        <translation>Haut droite</translation>
    </message>
    <message>
        <source>Bottom Left</source>
        <translation>Bas gauche</translation>
    </message>
    <message>
        <source>Bottom Right</source>
        <translation>Bas droite</translation>
    </message>
    <message>
        <source>Make transparency from top left pixel</source>
        <translation>Couleur du pixel haut gauche transparente</translation>
    </message>
    <message>
        <source>Archive</source>
        <translation>Archiver</translation>
    </message>
    <message>
        <source>Workarounds</source>
        <translation>Contournements</translation>
    </message>
    <message>
        <source>Fails to grab when minimized</source>
        <translation>Ne capture rien si réduit</translation>
    </message>
    <message>
        <source>Advanced...</source>
        <translation>Avancé…</translation>
    </message>
</context>
<context>
    <name>CSystemTray</name>
    <message>
        <source>&amp;About Vornet Cam...</source>
        <translation>À &amp;propos de Vornet Cam…</translation>
    </message>
    <message>
        <source>&amp;Grab &amp;&amp; Upload now</source>
        <translation>&amp;Capturer et envoyer maintenant</translation>
    </message>
    <message>
        <source>&amp;Restore</source>
        <translation>&amp;Restaurer</translation>
    </message>
    <message>
        <source>E&amp;xit</source>
        <translation>&amp;Quitter</translation>
    </message>
</context>
<context>
    <name>CVornetCamDlg</name>
    <message>
        <source>Caption text</source>
        <translation>Texte de la légende</translation>
    </message>
    <message>
        <source>Countdown</source>
        <translation>Compte à rebours</translation>
    </message>
    <message>
        <source>Activity log</source>
        <translation>Journal d&apos;activité</translation>
    </message>
    <message>
        <source>%1 sec</source>
        <translation>%1&#xa0;s</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>Unpause</source>
        <translation>Reprendre</translation>
    </message>
    <message>
        <source>Error!</source>
        <translation>Erreur&#xa0;!</translation>
    </message>
    <message>
        <source>No Capture Filter!</source>
        <translation>Aucun filtre de capture&#xa0;!</translation>
    </message>
    <message>
        <source>This camera has no settings that can be adjusted here.</source>
        <translation>Cette caméra n&apos;a aucun réglage modifiable ici.</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Quitter</translation>
    </message>
    <message>
        <source>&amp;Grab and Upload</source>
        <translation>&amp;Capturer et envoyer</translation>
    </message>
    <message>
        <source>Setup...</source>
        <translation>Configuration…</translation>
    </message>
    <message>
        <source>&amp;Pause</source>
        <translation>&amp;Pause</translation>
    </message>
    <message>
        <source>&amp;Adjust Camera...</source>
        <translation>&amp;Régler la caméra…</translation>
    </message>
    <message>
        <source>About...</source>
        <translation>À propos…</translation>
    </message>
</context>
<context>
    <name>DataExchange</name>
    <message>
        <source>Please enter an integer.</source>
        <translation>Veuillez saisir un nombre entier.</translation>
    </message>
    <message>
        <source>Please enter a positive integer.</source>
        <translation>Veuillez saisir un nombre entier positif.</translation>
    </message>
    <message>
        <source>Please enter an integer between %1 and %2.</source>
        <translation>Veuillez saisir un nombre entier compris entre %1 et %2.</translation>
    </message>
</context>
<context>
    <name>FtpSession</name>
    <message>
        <source>enter a host name or address, with :port when the server uses another port (for example ftp.example.com or 192.0.2.7:2121), without ftp:// or a path</source>
        <translation>saisissez un nom d&apos;hôte ou une adresse, avec :port si le serveur utilise un autre port (par exemple ftp.example.com ou 192.0.2.7:2121), sans ftp:// ni chemin</translation>
    </message>
</context>
<context>
    <name>ProgramStart</name>
    <message>
        <source>Settings folder %1 can&apos;t be used (%2)</source>
        <translation>Le dossier de paramètres %1 est inutilisable (%2)</translation>
    </message>
    <message>
        <source>vornetcam is already running with the settings in %1</source>
        <translation>vornetcam est déjà lancé avec les paramètres de %1</translation>
    </message>
    <message>
        <source>Couldn&apos;t lock %1 (%2)</source>
        <translation>Impossible de verrouiller %1 (%2)</translation>
    </message>
</context>
<context>
    <name>StillCamera</name>
    <message>
        <source>Failed to initialize Grabber!</source>
        <translation>Impossible d&apos;initialiser la capture&#xa0;!</translation>
    </message>
    <message>
        <source>Could not create filter graph</source>
        <translation>Impossible de créer le graphe de filtres</translation>
    </message>
    <message>
        <source>No video capture device was detected on your system.</source>
        <translation>Aucun périphérique de capture vidéo n&apos;a été détecté sur votre système.</translation>
    </message>
    <message>
        <source>The camera &quot;%1&quot; is not connected.</source>
        <translation>La caméra « %1 » n&apos;est pas connectée.</translation>
    </message>
    <message>
        <source>Could not read the camera&apos;s formats</source>
        <translation>Impossible de lire les formats de la caméra</translation>
    </message>
    <message>
        <source>Could not put capture device in graph</source>
        <translation>Impossible d&apos;ajouter le périphérique de capture au graphe</translation>
    </message>
    <message>
        <source>Could not create SampleGrabber (are the GStreamer base plugins installed?)</source>
        <translation>Impossible de créer le SampleGrabber (les greffons de base de GStreamer sont-ils installés&#xa0;?)</translation>
    </message>
    <message>
        <source>Could not set media type</source>
        <translation>Impossible de définir le type de média</translation>
    </message>
    <message>
        <source>Could not connect the camera to the grabber.<byte value="xd"/>
Is the capture device being used by another application?</source>
        <translation>Impossible de connecter la caméra au grabber.<byte value="xd"/>
Le périphérique de capture est-il utilisé par une autre application ?</translation>
    </message>
    <message>
        <source>Could not complete the graph with the live view</source>
        <translation>Impossible de compléter le graphe avec la vue en direct</translation>
    </message>
    <message>
        <source>Could not read the connected media type</source>
        <translation>Impossible de lire le type de média connecté</translation>
    </message>
    <message>
        <source>Could not run graph</source>
        <translation>Impossible de lancer le graphe</translation>
    </message>
</context>
<context>
    <name>StringTable</name>
    <message>
        <source>&amp;About VornetCam...</source>
        <translation>À &amp;propos de VornetCam…</translation>
    </message>
    <message>
        <source>Windows sockets initialization failed.</source>
        <translation>L&apos;initialisation des sockets Windows a échoué.</translation>
    </message>
</context>
<context>
    <name>WebDavSession</name>
    <message>
        <source>only https:// or http:// addresses</source>
        <translation>uniquement des adresses https:// ou http://</translation>
    </message>
    <message>
        <source>the address holds a user name: enter it under Username</source>
        <translation>l&apos;adresse contient un nom d&apos;utilisateur&#xa0;: saisissez-le sous Nom d&apos;utilisateur</translation>
    </message>
    <message>
        <source>invalid host name</source>
        <translation>nom d&apos;hôte non valide</translation>
    </message>
    <message>
        <source>the address holds a query (?) or a fragment (#)</source>
        <translation>l&apos;adresse contient une requête (?) ou un fragment (#)</translation>
    </message>
</context>
</TS>
